#pragma once
// Reading a PNG image back: its size from the header, and the QR code it
// shows through zbarimg (Debian's zbar-tools).
#include <string>
#include <utility>

namespace alipaytest {

// Width and height from the PNG header; 0 and 0 when it is no PNG.
std::pair<int, int> PngSize(const std::string& png);

// The text of the QR code in the PNG image, as zbarimg reads it (the
// trailing line break dropped); empty when it finds none.
std::string DecodeQr(const std::string& png);

// The PNG bytes of a "data:image/png;base64,..." address; empty when it is not one.
std::string PngOfDataUrl(const std::string& dataUrl);

}  // namespace alipaytest
