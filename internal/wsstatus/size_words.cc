/*
 * Turns a workstation's status into a size text and a disk text. A machine type that survives
 * sizeCell is used alone; otherwise cores and memory are formatted through plainDecimal and
 * joined.
 */
#include "internal/wsstatus/size_words.h"

#include <array>
#include <charconv>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

#include "base/json/read.h"

namespace qm::wsstatus {
namespace {

constexpr std::string_view kMiddleDot = " \u00b7 ";

std::string sizeCell(std::string_view text) {
  std::string cell;
  for (char c : text) {
    // The limit counts kept bytes, so dropped characters use up none of the 40.
    if (cell.size() >= maxSizeCell) break;
    if (c >= '!' && c <= '~') cell += c;
  }
  return cell;
}

}  // namespace

std::string plainDecimal(double v) {
  // The fixed form of the largest double has 309 digits; of the smallest,
  // 2 + 323 zeros + 17 digits.
  std::array<char, 400> buf;
  // Without a precision argument, to_chars writes the fewest digits that read back as the same
  // double.
  const auto [end, ec] =
      std::to_chars(buf.data(), buf.data() + buf.size(), v, std::chars_format::fixed);
  if (ec != std::errc()) return "";
  return std::string(buf.data(), end);
}

SizeWords WorkstationSizeWords(const api::Object* obj) {
  if (obj == nullptr) return {};
  const nlohmann::json& res = base::GetObject(obj->Status, "resources");
  std::string machineType = base::GetString(obj->Status, "machineType");
  if (machineType.empty()) machineType = base::GetString(res, "machineType");

  SizeWords words;
  words.Size = sizeCell(machineType);
  // Tested after filtering, so a machine type of spaces alone still falls back to cores and
  // memory.
  if (words.Size.empty()) {
    const double cpus = base::GetDouble(res, "cpus");
    const double memory = base::GetDouble(res, "memoryGiB");
    // Only exactly 1 is singular: 0.5 gives "0.5 cores".
    if (cpus > 0) words.Size = plainDecimal(cpus) + (cpus == 1 ? " core" : " cores");
    if (memory > 0) {
      if (!words.Size.empty()) words.Size += kMiddleDot;
      words.Size += plainDecimal(memory) + " GiB";
    }
  }
  const double disk = base::GetDouble(res, "diskGiB");
  if (disk > 0) words.Disk = plainDecimal(disk) + " GiB";
  return words;
}

}  // namespace qm::wsstatus
