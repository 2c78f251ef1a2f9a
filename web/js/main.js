// Start-up, in this order; every other file only declares. The database
// start-up runs last, once every handler is in place.
buildLanguageTranslations();
applyStoredTheme();
startLanguageObserver();
applyStoredLanguage();
installFullscreenAndLinkHandlers();
installCustomerPhoneKeypadHandlers();
installModalBackdropListener();
window.addEventListener('beforeunload', askBeforeLeavingWhileSaving);
initializeDatabase();
