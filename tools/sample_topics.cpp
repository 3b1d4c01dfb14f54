// The sample board's topics: for each kind of message base, the titles its messages carry and
// the sentences their paragraphs are made of, and the small talk that fits anywhere.
#include <array>

#include "tools/sample_text.h"

namespace sample {

namespace {

using Words = std::string_view;

// The array size must match the number of strings. With fewer strings the rest are empty views
// that pick() can return as a blank title; with more, the code does not compile. This topic also
// serves the Ham Radio base, which has no messages.
constexpr std::array<Words, 8> kGeneralTitles = {
    "What did everyone do this weekend?", "Best pizza in town",
    "Anyone else up at 3 AM?",            "Favorite movie of the year",
    "Snow day!",                          "Introduce yourself here",
    "Random thoughts",                    "The coffee debate continues"};
// Sentences are drawn in random order and joined by one space, so each has to make sense alone and
// carry its own end punctuation. Changing how many there are changes what below() returns for the
// same draw, and so the texts composed from this topic.
constexpr std::array<Words, 13> kGeneralSentences = {
    "Thanks to the sysop for keeping this place running.",
    "I finally got around to cleaning out the garage and found my old TRS-80 in a box.",
    "The new place on Third Street does a decent pie, but the crust is too thin for me.",
    "My kids think a 2400 baud modem is ancient history already.",
    "I spent most of Saturday reading the message bases and never got to the lawn.",
    "Somebody tell me I am not the only one who still keeps a paper phone list of boards.",
    "The weather has been strange all week, sun in the morning and hail by supper.",
    "I would vote for a movie night at the sysop's place if there is popcorn.",
    "Coffee should be strong enough to stand a spoon in, and that is final.",
    "Last night the line was busy for an hour, so this board must be getting popular.",
    "If anybody has a good recipe for chili, post it here before the cold sets in.",
    "I read the whole thread twice and I still do not know how it started.",
    "Welcome to the new folks, this is a friendly bunch once you get to know us."};

// The Sysop Announcements base draws its authors from {1, 1, 1, 2}, so these titles are posted by
// the first two users only, about three in four by user 1.
constexpr std::array<Words, 8> kSysopTitles = {
    "Board rules - please read",      "Welcome to Lamplight Harbor",
    "New file point policy",          "Hard drive upgrade this weekend",
    "Board down Sunday for backups",  "Validation takes a day or two",
    "New door games installed",       "Message base cleanup tonight"};
// Written in the first person of whoever runs the board, to suit that base's two authors. The
// sentence about permanent announcements has no effect on a message's status: add_base sets that
// from the positions listed in the plan.
constexpr std::array<Words, 10> kSysopSentences = {
    "Please use your real name when you apply, or your account will not be validated.",
    "The board will be down Sunday from midnight to six for the weekly backup.",
    "Every upload earns you file points, and each download costs one point per 10K.",
    "Keep the language clean in the public bases; the private mail is your own business.",
    "I added a second hard drive, so the file areas have room to grow again.",
    "Time limits are sixty minutes a day for validated users and twenty for new ones.",
    "The message bases get packed every night, so very old messages will roll off.",
    "If you find a bug in one of the doors, send me feedback rather than posting it.",
    "Thanks to everyone who chipped in for the new modem; it answers at 9600 now.",
    "Announcements that matter are marked permanent and will stay at the top."};

// A title is drawn independently of the body, so a title about pointers can head paragraphs about
// makefiles. Titles and sentences therefore share only the subject of the base.
constexpr std::array<Words, 8> kProgrammingTitles = {
    "Turbo Pascal pointer trouble",  "C versus Pascal, round 12",
    "Reading WWIV data files in C",  "Fast screen writes in text mode",
    "Interrupt handlers and the FOSSIL", "Memory models explained",
    "My first door game",            "Debugging with only printf"};
// Sentences hold no line breaks, even when longer than a line, because wrap() adds them. The first
// one has 87 characters: at the start of a paragraph its first line ends after "not" at 71, since
// "compare" would bring it to 79, over the limit of 72.
constexpr std::array<Words, 11> kProgrammingSentences = {
    "Remember that a far pointer is a segment and an offset, and they do not compare simply.",
    "Writing straight to video memory at B800 is much faster than going through the BIOS.",
    "The records in the data directory are fixed size, so one fread per record is enough.",
    "Compile with the large model if your arrays are bigger than sixty-four kilobytes.",
    "I keep a small library of routines for the serial port so every door can share it.",
    "Always close your files before you exit, or DOS may lose the last cluster.",
    "If the program hangs on exit, check that you restored the interrupt vectors.",
    "Pascal strings keep their length in the first byte, which surprises C programmers.",
    "Structure packing matters when you read a file written by another compiler.",
    "A good makefile saves more time than any clever optimisation.",
    "Post your code in small pieces and somebody here will spot the bug."};

// Star Traders, Kingdom of the Lost, Galactic Conquest and Word Scramble are also rows of kChains
// in sample_tables.cpp. Renaming a game there leaves these titles, and the sentences below, with
// the old name.
constexpr std::array<Words, 8> kGamesTitles = {
    "Star Traders high scores",        "Kingdom of the Lost strategy",
    "Who keeps attacking my planets?", "Galactic Conquest reset",
    "Word Scramble is too hard",       "Tips for new players",
    "Door game tournament next month", "Lost my ship again"};
// A message can ask for up to 5 * 4 = 20 sentences, twice what this list holds. Small talk makes
// up part of the difference, and the limit on tries in pick_sentences covers the rest by letting
// the message come out shorter.
constexpr std::array<Words, 10> kGamesSentences = {
    "Whoever parked a fleet of forty cruisers in sector 212, I know it was you.",
    "The trick in Kingdom of the Lost is to buy land early and never sell the granary.",
    "My score reset when the game was restarted, but I suppose everyone's did.",
    "I spend my daily turns all at once, which may be why I keep losing.",
    "Port 17 sells equipment cheap, at least until everyone reads this message.",
    "The sysop says the tournament will run for four weeks, with prizes for the top three.",
    "Word Scramble gave me a nine-letter word tonight and I still have no idea what it was.",
    "Team up with somebody you trust, because the lone players get picked off first.",
    "If the door locks up, hang up and call back; your turns are saved each move.",
    "I finally made it to the top ten, so do not anybody touch my home sector."};

// title_for may put "Re: " in front, giving "Re: FS: 14 inch VGA monitor", so no title here starts
// with it. The prefix is a random choice and does not mean that an earlier message has the same
// title.
constexpr std::array<Words, 8> kForSaleTitles = {
    "FS: 2400 baud external modem", "WTB: 40 meg hard drive",
    "FS: Epson dot matrix printer", "Trade: games for a joystick",
    "FS: 14 inch VGA monitor",      "WTB: math coprocessor",
    "FS: box of 5.25 floppies",     "Free to a good home: old keyboard"};
// This base posts 20 messages from 8 titles, so titles are bound to repeat, and the item described
// need not be the one in the title. Messages are told apart by their serial numbers, not by their
// titles.
constexpr std::array<Words, 10> kForSaleSentences = {
    "It works fine, I only upgraded to something faster, and the manual is included.",
    "Asking forty dollars or best offer, and I can meet anywhere in town.",
    "Leave me e-mail here if you are interested and I will call you back.",
    "I am looking for one that works with an XT, so no IDE please.",
    "The printer needs a new ribbon, but otherwise it prints like the day I bought it.",
    "I will trade for a joystick or a sound card if you have one lying around.",
    "All disks are formatted and checked, about two hundred of them.",
    "Sold! Thanks to everyone who asked; I will delete this soon.",
    "The monitor has a small scratch on the case, but the picture is sharp.",
    "Cash only, and please do not ask me to ship it."};

// Used by the Around Town base, whose 8 messages are all kept. Having 8 titles as well does not
// give each message its own, because pick() can return the same title again.
constexpr std::array<Words, 8> kLocalTitles = {
    "Farmers market opens Saturday", "Road work on Highway 20",
    "Library book sale",             "County fair volunteers needed",
    "Bridge closed again",           "New computer store downtown",
    "Fireworks on the river",        "Power outage on the east side"};
// wrap() breaks at spaces only, so "4-H" and "mid-download" are never split at the hyphen.
constexpr std::array<Words, 10> kLocalSentences = {
    "The farmers market opens at eight, and the good bread is gone by nine.",
    "Expect delays on the highway all month while they repave the east lanes.",
    "The library is selling hardbacks for a quarter and paperbacks for a dime.",
    "The fair needs people to run the 4-H booth on Friday afternoon.",
    "The bridge was closed for inspection again, so take the long way around.",
    "The new computer store downtown has a bargain bin of software at the back.",
    "Fireworks start at dusk, and the best spot is the park by the boat ramp.",
    "Half the east side lost power last night, including my modem, mid-download.",
    "If anyone wants to carpool to the swap meet, I have room for two.",
    "The city council meets Tuesday, and they are talking about the park again."};

// The Tech Support base mixes storage types 0, 1 and 2, so messages on this topic end up both as
// body files and as chains of blocks. The type is drawn after the text is composed and does not
// depend on it.
constexpr std::array<Words, 8> kTechTitles = {
    "Modem will not connect above 1200", "Help with AUTOEXEC.BAT",
    "Hard drive making noises",          "Which compression program?",
    "Mouse stopped working",             "Setting up a RAM disk",
    "IRQ conflict with the sound card",  "Printer prints garbage"};
// Length matters for bodies kept in blocks: with the end mark, a body of 511 bytes takes one
// 512-byte block and one of 512 bytes takes two. Rewording a sentence can therefore move the
// chains of later messages in the base, even though the random draws stay the same.
constexpr std::array<Words, 11> kTechSentences = {
    "Try ATZ first, then check that the init string does not turn off error correction.",
    "Put the mouse driver before the TSRs in AUTOEXEC.BAT and see if that helps.",
    "A hard drive that clicks is telling you to back it up tonight, not tomorrow.",
    "Most boards around here use the same archiver, so stick with that one.",
    "The sound card and the second serial port both want IRQ 3 out of the box.",
    "Run CHKDSK /F once a week and you will have far fewer lost clusters.",
    "A RAM disk is fast, but everything on it is gone when the power blinks.",
    "If the printer prints garbage, the cable is usually the problem, not the printer.",
    "Check the jumpers on the card; the manual has a diagram on the last page.",
    "I had the same trouble until I took the memory manager out of CONFIG.SYS.",
    "Post the exact error message and somebody will know what it means."};

// About one try in four draws from here, whatever the topic, so a sentence must not name a subject
// that would look odd in another base. One that repeated a topic's sentence word for word would be
// dropped as a duplicate when both were drawn for the same message.
constexpr std::array<Words, 16> kSmallTalk = {
    "Anyway, that is my two cents.",
    "I have been on this board since it had one line, and it keeps getting better.",
    "Sorry about the typos, my keyboard is older than some of the users here.",
    "Let me know if I got any of that wrong.",
    "It took me three tries to get through tonight, so the board must be busy.",
    "Thanks to everyone who answered my last message.",
    "More on that later, my time is almost up.",
    "I will check back tomorrow night to see what everyone thinks.",
    "Does anyone else remember when this was all new to us?",
    "I saved the whole thread to disk so I can read it again later.",
    "My wife says I spend too much time on here, and she is probably right.",
    "Feel free to send me e-mail if you would rather not post.",
    "That is what I heard, anyway.",
    "I could be wrong, of course.",
    "See you all in the message bases.",
    "Back to lurking for me."};

// Rows must stay in the order of TopicId, because topic() uses the enumerator's value as the
// index: forsale is 4 and finds kTopics[4]. Each Topic holds only spans over the arrays above,
// which have static storage, so lists of 10, 11 or 13 sentences fit the same type without being
// copied.
const std::array<Topic, 7> kTopics = {
    Topic{kGeneralTitles, kGeneralSentences},
    Topic{kSysopTitles, kSysopSentences},
    Topic{kProgrammingTitles, kProgrammingSentences},
    Topic{kGamesTitles, kGamesSentences},
    Topic{kForSaleTitles, kForSaleSentences},
    Topic{kLocalTitles, kLocalSentences},
    Topic{kTechTitles, kTechSentences}};

}  // namespace

// The index is not checked, so a new TopicId needs its row in kTopics at the same position;
// without it this would read past the end. The reference is to static data and can be kept by the
// caller.
const Topic& topic(TopicId id) { return kTopics[static_cast<size_t>(id)]; }

// Kept apart from the topics so that pick_sentences can choose between the two pools with one draw
// before it picks a sentence.
std::span<const std::string_view> small_talk() { return kSmallTalk; }

}  // namespace sample
