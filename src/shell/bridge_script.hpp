#pragma once
// The page side of the desktop command bridge, injected at document start.
//
// Protocol: invoke(name, args) posts one string, the JSON text
// {"name": ..., "args": ...}, to the script message handler "sorvelBridge"
// (registered with reply). The host answers each message with one string:
// "1" followed by the result's JSON text, or "0" followed by the failure
// text. Both directions stay strings, so a large state crosses as one text.
namespace sorvel::shell {

inline constexpr const char* kBridgeHandlerName = "sorvelBridge";

inline constexpr const char* kBridgeScript = R"JS((function () {
  'use strict';
  if (window.desktopBridge) return;
  var handlers = window.webkit && window.webkit.messageHandlers;
  var handler = handlers && handlers.sorvelBridge;
  if (!handler) return;
  var post = handler.postMessage.bind(handler);
  function plainText(error) {
    return String(error && error.message !== undefined ? error.message : error);
  }
  function invoke(name, args) {
    var message;
    try {
      message = JSON.stringify({ name: String(name), args: args === undefined ? {} : args });
    } catch (error) {
      return Promise.reject(plainText(error));
    }
    return post(message).then(function (reply) {
      if (typeof reply !== 'string' || reply.length === 0) throw 'invalid reply from the desktop host';
      if (reply.charAt(0) === '1') return JSON.parse(reply.slice(1));
      throw reply.slice(1);
    }, function (error) {
      throw plainText(error);
    });
  }
  Object.defineProperty(window, 'desktopBridge', {
    value: Object.freeze({ invoke: invoke }),
    enumerable: true
  });
})();
)JS";

}  // namespace sorvel::shell
