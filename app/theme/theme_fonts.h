#pragma once

// Registers the bundled fonts and makes the Cyrillic companions stand in for the letters
// that the product's families lack. Returns false when a font could not be loaded.
bool registerThemeFonts();
