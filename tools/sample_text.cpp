// Composing the sample board's message texts: the random source, dates as the BBS writes them,
// word wrapping, and a message put together from greeting, paragraphs and sign-off.
#include "tools/sample_text.h"

#include <array>
#include <cstdio>
#include <vector>

namespace sample {

// Unsigned arithmetic wraps modulo 2^32, which keeps the sequence equal on every host. The low
// bits of such a state repeat quickly (the lowest just alternates), so they are dropped and 24
// bits are returned.
uint32_t Random::next() {
  state = state * 1664525u + 1013904223u;
  return state >> 8;
}

// An n of 0 or less returns without a draw, while below(1) gives 0 but still advances the state.
int Random::below(int n) {
  if (n <= 0) return 0;
  return static_cast<int>(next() % static_cast<uint32_t>(n));
}

namespace {

constexpr std::string_view kCrLf = "\r\n";
constexpr size_t kLineWidth = 72;

// Days since 1 January 1970 to a civil date (proleptic Gregorian calendar).
struct CivilDate {
  int year;
  int month;  // 1..12
  int day;    // 1..31
};
// Counts from 1 March of year 0, so that a leap day ends its year. For z = 8040: the shifted z is
// 727508, era 4, doe 143120, yoe 391, doy 311, mp 10 (January), day 6, year 391 + 1600 + 1 = 1992.
CivilDate civil_from_days(int64_t z) {
  z += 719468;
  // Division truncates toward zero, so a negative z is lowered first to round down to its 400-year
  // era.
  const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const int64_t doe = z - era * 146097;
  const int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const int64_t mp = (5 * doy + 2) / 153;
  const int day = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
  const int month = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
  const int year = static_cast<int>(yoe + era * 400 + (month <= 2 ? 1 : 0));
  return {year, month, day};
}

// Has to be a Monday, because date_line takes the weekday as days % 7 with "Mon" at index 0.
constexpr int64_t kStartDay = 8040;  // Monday 6 January 1992, in days since 1 January 1970

constexpr std::array<std::string_view, 6> kGreetings = {
    "Hi all,", "Hello everyone,", "Evening, folks.", "Greetings!", "Hey gang,", "Howdy,"};
constexpr std::array<std::string_view, 6> kSignOffs = {"Later,", "Thanks,", "Take care,",
                                                       "Cheers,", "Happy calling,", "--"};

// The pool must not be empty: below(0) gives 0, and pool[0] would then be read out of range.
std::string_view pick(Random& rnd, std::span<const std::string_view> pool) {
  return pool[static_cast<size_t>(rnd.below(static_cast<int>(pool.size())))];
}

// Picks up to `count` different sentences, about a quarter of them small talk.
std::vector<std::string_view> pick_sentences(Random& rnd, const Topic& topic, int count) {
  std::vector<std::string_view> out;
  // The cap on tries ends the loop when the pools are nearly used up, so fewer than `count`
  // sentences may come back.
  for (int tries = 0; static_cast<int>(out.size()) < count && tries < 4 * count; ++tries) {
    std::span<const std::string_view> pool = rnd.below(4) == 0 ? small_talk() : topic.sentences;
    std::string_view s = pick(rnd, pool);
    bool used = false;
    for (std::string_view u : out) used = used || u == s;
    if (!used) out.push_back(s);
  }
  return out;
}

// Paragraphs of 2 to 4 sentences each, no sentence used twice in the message, wrapped.
std::string paragraphs(Random& rnd, const Topic& topic) {
  std::vector<int> sizes(static_cast<size_t>(1 + rnd.below(5)));
  int total = 0;
  for (int& n : sizes) {
    n = 2 + rnd.below(3);
    total += n;
  }
  std::vector<std::string_view> sentences = pick_sentences(rnd, topic, total);
  std::string out;
  size_t next = 0;
  for (int n : sizes) {
    std::string text;
    for (int k = 0; k < n && next < sentences.size(); ++k, ++next) {
      if (!text.empty()) text += ' ';
      text += sentences[next];
    }
    // Once the sentences run out, later paragraphs would be empty too; stopping here avoids stray
    // blank lines.
    if (text.empty()) break;
    if (!out.empty()) out += kCrLf;
    out += wrap(text, kLineWidth);
  }
  return out;
}

std::string title_for(Random& rnd, const Topic& topic) {
  std::string title(pick(rnd, topic.titles));
  return rnd.below(3) == 0 ? "Re: " + title : title;
}

}  // namespace

// `minute` must not be negative, or the weekday index could be too. Minute 1274 with second 3
// gives 21:14:03 on the first day.
std::string date_line(int64_t minute, int second) {
  static constexpr std::array<const char*, 7> kDays = {"Mon", "Tue", "Wed", "Thu",
                                                       "Fri", "Sat", "Sun"};
  static constexpr std::array<const char*, 12> kMonths = {
      "Jan", "Feb", "Mar", "Apr", "May", "Jun", "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  const int64_t days = minute / 1440;
  const int in_day = static_cast<int>(minute % 1440);
  const CivilDate d = civil_from_days(kStartDay + days);
  char buf[40];
  std::snprintf(buf, sizeof buf, "%s %s %02d %02d:%02d:%02d %d", kDays[days % 7],
                kMonths[d.month - 1], d.day, in_day / 60, in_day % 60, second % 60, d.year);
  return buf;
}

std::string wrap(std::string_view text, size_t width) {
  std::string out;
  std::string line;
  size_t at = 0;
  while (at < text.size()) {
    size_t end = text.find(' ', at);
    if (end == std::string_view::npos) end = text.size();
    std::string_view word = text.substr(at, end - at);
    // A line of exactly `width` characters still fits, CR LF not counted. A word longer than
    // `width` gets a line of its own, unbroken.
    if (!line.empty() && line.size() + 1 + word.size() > width) {
      out += line;
      out += kCrLf;
      line.clear();
    }
    if (!line.empty()) line += ' ';
    line += word;
    at = end + 1;
  }
  if (!line.empty()) {
    out += line;
    out += kCrLf;
  }
  return out;
}

// The order of the draws is part of the result: post_message goes on with the same Random, so one
// draw more or less here changes the rest of the base's history.
MessageText compose_message(Random& rnd, const Topic& topic, const Author& from, int64_t minute) {
  MessageText m;
  m.title = title_for(rnd, topic);
  std::string& b = m.body;
  b += std::string(from.handle) + " #" + std::to_string(from.number);
  b += kCrLf;
  b += date_line(minute, rnd.below(60));
  b += kCrLf;
  if (rnd.below(2) == 0) {
    b += pick(rnd, kGreetings);
    b += kCrLf;
    b += kCrLf;
  }
  b += paragraphs(rnd, topic);
  b += kCrLf;
  b += pick(rnd, kSignOffs);
  b += kCrLf;
  b += from.handle;
  b += kCrLf;
  return m;
}

}  // namespace sample
