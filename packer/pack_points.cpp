// The test seam between the phases of a pack: the hook, and the pauses ORNIVAL_TEST_PAUSE asks for.
#include "packer/pack_points.h"

#include <cstdlib>
#include <string>
#include <vector>

#include "platform/screen.h"
#include "platform/stop_signals.h"

namespace packer {

namespace {

PackPointHook point_hook = nullptr;

// In the order of PackPoint's values: parse_pause casts an index in this table straight to the
// enum, so a point added or moved there must be added or moved here too.
constexpr std::string_view kPointNames[] = {"lock",      "locked",   "planned",
                                            "journaled", "building", "built",
                                            "committed", "packed",   "stopping"};

struct Pause {
  PackPoint point;
  size_t base = 0;  // 1-based; 0: any base
  bool done = false;
};

std::vector<Pause>& pauses() {
  static std::vector<Pause> kept;
  return kept;
}

void pause_hook(PackPoint point, size_t base) {
  for (Pause& p : pauses()) {
    // `base` counts from 0 and a pause's base from 1, so "built:2" matches when the hook is called
    // with base 1.
    if (p.done || p.point != point || (p.base != 0 && p.base != base + 1)) continue;
    // Set before the stop, so the same entry does not stop the run again; the loop goes on, so an
    // entry listed twice stops it twice at one point.
    p.done = true;
    platform::screen_flush();  // the terminal shows the screen as it stands at the pause
    platform::suspend_self();
  }
}

bool parse_pause(std::string_view item, Pause& pause) {
  size_t colon = item.find(':');
  std::string_view name = item.substr(0, colon);
  for (size_t k = 0; k < std::size(kPointNames); ++k) {
    if (kPointNames[k] != name) continue;
    pause.point = static_cast<PackPoint>(k);
    if (colon == std::string_view::npos) return true;
    // Copied because strtoul needs a terminated string, and the view has no terminator of its own.
    std::string number(item.substr(colon + 1));
    char* end = nullptr;
    unsigned long base = std::strtoul(number.c_str(), &end, 10);
    pause.base = static_cast<size_t>(base);
    // "built:", "built:2x" and "built:0" are refused; 0 is kept to mean any base.
    return !number.empty() && *end == '\0' && base > 0;
  }
  return false;
}

}  // namespace

void set_pack_point_hook(PackPointHook hook) { point_hook = hook; }

bool points_watched() { return point_hook != nullptr; }

void reached(PackPoint point, size_t base) {
  if (point_hook != nullptr) point_hook(point, base);
}

bool pause_at_points_from_environment() {
  const char* value = std::getenv("ORNIVAL_TEST_PAUSE");
  if (value == nullptr || *value == '\0') return true;
  std::string_view rest(value);
  pauses().clear();
  while (!rest.empty()) {
    size_t comma = rest.find(',');
    Pause pause;
    // The hook is not installed yet, so one bad item means no pauses at all, even for the good
    // items before it.
    if (!parse_pause(rest.substr(0, comma), pause)) return false;
    pauses().push_back(pause);
    // A comma at the very end leaves nothing to parse and is accepted; an empty item between two
    // commas matches no name and is refused.
    rest = comma == std::string_view::npos ? std::string_view() : rest.substr(comma + 1);
  }
  set_pack_point_hook(pause_hook);
  return true;
}

}  // namespace packer
