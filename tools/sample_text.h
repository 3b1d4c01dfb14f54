// The sample board's words: a small random source that gives the same numbers on every host, the
// topics that its message bases talk about, and readable message texts composed from them.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace sample {

// A linear congruential source: the same seed gives the same sequence everywhere.
struct Random {
  uint32_t state;
  uint32_t next();
  // A number in 0 .. n - 1 (0 when n is 0 or less).
  int below(int n);
};

// What a base's messages are about: titles to pick from, and sentences to build paragraphs of.
struct Topic {
  std::span<const std::string_view> titles;
  std::span<const std::string_view> sentences;
};

enum class TopicId { general, sysop, programming, games, forsale, local, tech };
const Topic& topic(TopicId id);
// Sentences that fit any base, mixed in with a topic's own.
std::span<const std::string_view> small_talk();

// Who wrote a message: the handle and user number of a user in USER.LST.
struct Author {
  std::string_view handle;
  int number;
};

// A message as the BBS keeps it: the title for the index, and the body as it writes it — the
// sender line, the date line, then the text — with CR LF line ends and no end mark.
struct MessageText {
  std::string title;
  std::string body;
};
// `minute` counts minutes from Monday 6 January 1992, 00:00.
MessageText compose_message(Random& rnd, const Topic& topic, const Author& from, int64_t minute);

// The date line the BBS writes: "Mon Jan 06 21:14:03 1992".
std::string date_line(int64_t minute, int second);

// Text wrapped at `width` columns, each line ended by CR LF.
std::string wrap(std::string_view text, size_t width);

}  // namespace sample
