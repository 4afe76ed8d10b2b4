// UTF-8 to UTF-16 and back, through the system's own conversions.
#include "dos/windows/utf16.h"

#include <windows.h>

namespace duoscan::dos::on_windows {

// Asks the system twice: first without a buffer for the number of UTF-16 units, then to fill a
// string of just that size. "é" is two bytes but one unit.
std::wstring widen(std::string_view text)
{
    // The system's conversion fails on a length of zero, so empty text returns before it.
    if (text.empty()) {
        return {};
    }
    int size =
        ::MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
    std::wstring wide(static_cast<std::size_t>(size), L'\0');
    ::MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), wide.data(),
                          size);
    return wide;
}

std::string narrow(std::wstring_view wide)
{
    if (wide.empty()) {
        return {};
    }
    // The explicit length keeps a terminating null out of the size.
    int size = ::WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()),
                                     nullptr, 0, nullptr, nullptr);
    std::string text(static_cast<std::size_t>(size), '\0');
    ::WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()), text.data(), size,
                          nullptr, nullptr);
    return text;
}

}  // namespace duoscan::dos::on_windows
