// Names cross the boundary of the Windows services as UTF-8 and become
// UTF-16 for the system; these turn the one into the other.
#pragma once

#include <string>
#include <string_view>

namespace duoscan::dos::on_windows {

std::wstring widen(std::string_view text);
std::string narrow(std::wstring_view wide);

}  // namespace duoscan::dos::on_windows
