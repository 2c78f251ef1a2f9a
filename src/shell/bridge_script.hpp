#pragma once
// The page side of the desktop command bridge, injected at document start.
//
// Protocol: invoke(name, args) posts one string to the script message handler
// "sorvelBridge" (registered with reply): the JSON text {"name": ..., "args": ...};
// or, when args.body is a string, "+" then that JSON text without the body, a
// line break, and the body as it is, so a whole state is not escaped again
// (see host/bridge_message.hpp). The host answers each message with one string:
// "1" followed by the result's JSON text, or "0" followed by the failure
// text. Both directions stay strings, so a large state crosses as one text.
//
// request(path, method, body) is desktop_request with its body and answer as
// bytes over the application's own origin (POST to the request route, see
// gtk_shell.hpp): a script message costs seconds each way for a whole state.
// Its marking header carries the secret below, without which the host reads
// no body on that route.
// It resolves and rejects exactly as invoke('desktop_request', ...) does, and
// falls back to it for arguments the route cannot carry unchanged (a text
// with a lone surrogate, a path or method holding U+0000, anything else than
// texts and a null body).
//
// Where the web process extension gave the page its transport (see
// page_transport.hpp), request() goes over it instead, with the same
// answers; when the host refuses or closes the transport it goes over the route.
//
// Every script message begins with a secret of this run that only this
// script, injected into the top frame alone, holds: WebKit does not tell the
// host which frame posted a message, and any frame can reach the handler.
#include <string>
#include <string_view>

#include "shell/origin.hpp"

namespace sorvel::shell {

inline constexpr const char* kBridgeHandlerName = "sorvelBridge";

inline constexpr const char* kBridgeScript = R"JS((function () {
  'use strict';
  var transport = window.__sorvelPageTransport;
  delete window.__sorvelPageTransport;
  if (window.desktopBridge) return;
  var handlers = window.webkit && window.webkit.messageHandlers;
  var handler = handlers && handlers.sorvelBridge;
  if (!handler) return;
  var TOKEN = '@BRIDGE_TOKEN@';
  var postMessage = handler.postMessage.bind(handler);
  function post(message) { return postMessage(TOKEN + message); }
  function plainText(error) {
    return String(error && error.message !== undefined ? error.message : error);
  }
  // A text with a lone surrogate goes escaped, as before, so the host refuses it whole.
  function rawBody(args) {
    if (args === null || typeof args !== 'object' || Array.isArray(args) || typeof args.toJSON === 'function') return null;
    var body = args.body;
    if (typeof body !== 'string' || typeof body.isWellFormed !== 'function' || !body.isWellFormed()) return null;
    return body;
  }
  function encode(name, args) {
    var body = rawBody(args);
    if (body === null) return JSON.stringify({ name: String(name), args: args === undefined ? {} : args });
    var rest = Object.assign({}, args);
    delete rest.body;
    return '+' + JSON.stringify({ name: String(name), args: rest }) + '\n' + body;
  }
  var send = window.fetch.bind(window);
  // Absolute: a <base> or anything else a page script changes later must not
  // send the secret below to another server.
  var ROUTE = '@BRIDGE_ORIGIN@/__desktop_request';
  function wellFormed(text) {
    return typeof text === 'string' && typeof text.isWellFormed === 'function' && text.isWellFormed();
  }
  // The address carries path and method percent-encoded, which cannot hold U+0000.
  function addressable(text) {
    return wellFormed(text) && text.indexOf('\u0000') < 0;
  }
  function request(path, method, body) {
    if (transport && wellFormed(path) && wellFormed(method) && (body === null || wellFormed(body))) {
      return new Promise(function (resolve, reject) {
        transport(path, method, body, function (status, text, parsed) {
          if (status === 1) {
            try { resolve(parsed ? text : JSON.parse(text)); } catch (error) { reject(error); }
          } else if (status === 0) {
            reject(text);
          } else {
            transport = null;
            resolve(request(path, method, body));
          }
        });
      });
    }
    if (!addressable(path) || !addressable(method) || (body !== null && !wellFormed(body)))
      return invoke('desktop_request', { path: path, method: method, body: body });
    var address = ROUTE + '?path=' + encodeURIComponent(path) + '&method=' + encodeURIComponent(method) +
      (body === null ? '' : '&body=1');
    // Without a prototype, no getter a page script set on Object.prototype
    // sees the secret while fetch reads these.
    var init = { __proto__: null, method: 'POST', cache: 'no-store', headers: { __proto__: null, 'Sorvel-Bridge': TOKEN } };
    if (body !== null) init.body = body;
    return send(address, init)
      .then(function (response) {
        return response.text().then(function (text) {
          if (response.status === 200) return JSON.parse(text);
          throw text;
        });
      }, function (error) {
        throw plainText(error);
      });
  }
  function invoke(name, args) {
    var message;
    try {
      message = encode(name, args);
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
    value: Object.freeze({ invoke: invoke, request: request }),
    enumerable: true
  });
})();
)JS";

// The bridge script holding `token` (letters and digits only) and the
// application's own origin.
inline std::string bridge_script(std::string_view token) {
  std::string script(kBridgeScript);
  const auto fill = [&script](std::string_view mark, std::string_view value) {
    script.replace(script.find(mark), mark.size(), value);
  };
  fill("@BRIDGE_TOKEN@", token);
  fill("@BRIDGE_ORIGIN@", kOrigin);
  return script;
}

}  // namespace sorvel::shell
