module.exports = {
  content: ['desktop-dist/index.html', 'desktop-dist/legacy-app.js'],
  theme: {
    extend: {
      colors: {
        luxury: {
          900: '#0f172a',
          950: '#090d16',
        },
      },
      fontFamily: {
        sans: ['Cairo', 'sans-serif'],
        // Printed documents: Latin and digits monospace, Arabic joined by Cairo.
        mono: ['"Source Code Pro"', 'Cairo', 'monospace'],
      },
    },
  },
  plugins: [],
};
