module.exports = {
  content: ['desktop-dist/index.html', 'desktop-dist/legacy-app.js'],
  theme: { extend: {} },
  plugins: [],
};
