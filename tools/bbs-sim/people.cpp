/*
 * Makes up the users of the simulated BBS from word lists and random draws, and turns each one
 * into the fixed-size bytes of a user record. make_people builds the Person values in one pass,
 * testing each new name against the folded names accepted before it; encode_user then lays one
 * Person out at the offsets of user_rec. Words from the lists go through cp850 first, so the name
 * functions can work byte by byte, one byte to a letter. nick_for and fold_name take finished
 * names and draw nothing.
 */
#include "people.h"

#include <cstdio>

#include "tree.h"

namespace bbssim {
namespace {

const char* const kMen[] = {
    "MATTI", "PEKKA", "JUKKA", "TIMO", "KARI", "MIKA", "JARI", "ANTTI", "JUHA", "SEPPO", "HANNU", "ESA", "VILLE",
    "TUOMAS", "OLLI", "KIMMO", "MARKKU", "JYRKI", "VÄINÖ", "YRJÖ", "ÖRJAN", "TOIVO", "HEIKKI", "ILKKA", "ARTO",
};

const char* const kWomen[] = {
    "PÄIVI", "ANNA", "MAIJA", "LIISA", "SIRPA", "TUULA", "MERJA", "RIITTA", "HELENA", "SATU", "MINNA", "KAISA",
    "SÄDE", "MÄRTA", "JOHANNA", "AINO", "ELINA", "HILKKA",
};

const char* const kLast[] = {
    "MÄKINEN", "VIRTANEN", "KORHONEN", "NIEMINEN", "MÄKELÄ", "HÄMÄLÄINEN", "LAINE", "HEIKKINEN",
    "KOSKINEN", "JÄRVINEN", "LEHTONEN", "LEHTINEN", "SAARINEN", "SALMINEN", "HEINONEN", "NIEMI",
    "HEIKKILÄ", "KINNUNEN", "SALONEN", "TURUNEN", "SALO", "LAITINEN", "TUOMINEN", "RANTANEN",
    "KARJALAINEN", "JOKINEN", "MATTILA", "SAVOLAINEN", "LAHTINEN", "AHONEN", "PELTONEN", "RÄSÄNEN",
    "LÖNNROTH", "SÖDERBERG", "NYSTRÖM", "ÖSTERLUND", "HÖGLUND", "KÖNÖNEN", "VÄISÄNEN", "PÖLLÄNEN",
    "HYVÖNEN", "LEPPÄNEN", "KYLLÖNEN", "MIETTINEN", "HIRVONEN", "TOIVONEN", "AALTONEN", "NURMI",
    "SEPPÄLÄ", "PIIRAINEN",
};

const char* const kStreets[] = {
    "HÄMEENKATU", "KAUPPAKATU", "RANTATIE", "KOULUKATU", "MÄKITIE", "KOIVUKUJA",
    "PUISTOTIE", "ASEMAKATU", "SATAMAKATU", "KIRKKOKATU", "METSÄPOLKU", "JÄRVENRANTA",
};

// The three values belong together: the code goes before the name in Person::city and the area
// before the number in Person::phone. TAMPERE gives "33100 TAMPERE" and a phone starting "931-".
struct City {
  const char* name;
  const char* code;
  const char* area;
};
const City kCities[] = {
    {"HELSINKI", "00100", "90"},    {"TAMPERE", "33100", "931"},     {"TURKU", "20100", "921"},
    {"OULU", "90100", "981"},       {"JYVÄSKYLÄ", "40100", "941"},   {"LAHTI", "15100", "918"},
    {"KUOPIO", "70100", "971"},     {"PORI", "28100", "939"},        {"JOENSUU", "80100", "973"},
    {"HÄMEENLINNA", "13100", "917"}, {"SEINÄJOKI", "60100", "964"},  {"ROVANIEMI", "96100", "960"},
    {"ÄÄNEKOSKI", "44100", "942"},  {"KÖYLIÖ", "27710", "938"},      {"SAVONLINNA", "57100", "957"},
};

// The test runs both ways because either the new or the earlier name may be the shorter one: "ANNA
// SALO" lies inside "ANNA SALONEN". Equal strings count too.
bool contains_either(const std::string& a, const std::string& b) {
  return a.find(b) != std::string::npos || b.find(a) != std::string::npos;
}

// Upper case (code page 850: A-Z, Ä, Ö) to the nick's mixed case.
std::string lower_tail(const std::string& word) {
  std::string s;
  for (std::size_t i = 0; i < word.size(); ++i) {
    unsigned char c = static_cast<unsigned char>(word[i]);
    if (i > 0) {
      // The first byte keeps its case. 0x8E and 0x99 are Ä and Ö, 0x84 and 0x94 their small forms;
      // other bytes pass unchanged.
      if (c >= 'A' && c <= 'Z') c = static_cast<unsigned char>(c - 'A' + 'a');
      else if (c == 0x8E) c = 0x84;
      else if (c == 0x99) c = 0x94;
    }
    s += static_cast<char>(c);
  }
  return s;
}

// Gives two or three words: one or two given names from the same list, then a surname. Length and
// clashes with earlier names are left to make_people.
std::string make_name(Rng& rng) {
  bool woman = rng.chance(400);
  auto given = [&] { return cp850(woman ? rng.pick(kWomen) : rng.pick(kMen)); };
  std::string name = given();
  if (rng.chance(200)) {
    std::string second = given();
    // A second draw equal to the first is dropped, so no name reads "ANNA ANNA SALO".
    if (second != name) name.append(" ").append(second);
  }
  name.append(" ").append(cp850(rng.pick(kLast)));
  return name;
}

}  // namespace

// Swaps one byte for one, so the length and the position of each letter stay the same.
std::string fold_name(const std::string& name) {
  std::string s = name;
  for (char& c : s) {
    switch (static_cast<unsigned char>(c)) {
      case 0x8E: c = 'A'; break;
      case 0x99: c = 'O'; break;
      case 0x84: c = 'a'; break;
      case 0x94: c = 'o'; break;
      default: break;
    }
  }
  return s;
}

// A hash of the whole name picks one of four patterns built from its first and last word. "AINO
// NIEMI" leaves remainder 3 and becomes "Niemi"; remainders 0, 1 and 2 would give "Aino", "AinoN"
// and "AinNie".
std::string nick_for(const std::string& name) {
  std::vector<std::string> words;
  std::size_t pos = 0;
  while (pos <= name.size()) {
    std::size_t end = name.find(' ', pos);
    if (end == std::string::npos) end = name.size();
    // Empty pieces from doubled, leading or trailing spaces are skipped; a name without any word
    // gets an empty nick.
    if (end > pos) words.push_back(name.substr(pos, end - pos));
    pos = end + 1;
  }
  if (words.empty()) return "";
  std::uint32_t h = 0;
  // The cast keeps bytes above 127 from counting as negative where char is signed, which would
  // change the nick. Middle names count here although no pattern shows them.
  for (char c : name) h = h * 31 + static_cast<unsigned char>(c);
  const std::string& first = words.front();
  const std::string& last = words.back();
  std::string nick;
  // With one word, first and last are the same and joining them would repeat it; "SYSOP" becomes
  // "Sysop".
  if (words.size() == 1) return lower_tail(first).substr(0, 10);
  switch (h % 4) {
    case 0: nick = lower_tail(first); break;
    case 1: nick = lower_tail(first) + last.substr(0, 1); break;
    case 2: nick = lower_tail(first.substr(0, 3)) + lower_tail(last.substr(0, 3)); break;
    default: nick = lower_tail(last); break;
  }
  // One byte is one letter in code page 850, so the cut never splits a letter: "Karjalainen" ends
  // as "Karjalaine".
  return nick.substr(0, 10);
}

std::vector<Person> make_people(Rng& rng, int count, std::time_t now) {
  std::vector<Person> people;
  // folded[k] belongs to people[k], the SysOp included, so no generated name can contain "SYSOP"
  // either.
  std::vector<std::string> folded;
  people.reserve(static_cast<std::size_t>(count));
  for (int i = 0; i < count; ++i) {
    Person p;
    if (i == 0) {
      p.name = kSysopName;
    } else {
      for (int attempt = 0;; ++attempt) {
        std::string name = make_name(rng);
        std::string f = fold_name(name);
        // A name over 28 bytes counts as a clash at once, and the comparisons are skipped.
        bool clash = name.size() > 28;
        for (std::size_t k = 0; !clash && k < folded.size(); ++k) clash = contains_either(folded[k], f);
        if (!clash) {
          p.name = name;
          break;
        }
        // Attempts count from 0, so the error comes after 100,002 rejected names for one user.
        if (attempt > 100000) throw SimError("cannot make " + std::to_string(count) + " distinct user names");
      }
    }
    folded.push_back(fold_name(p.name));

    const City& city = rng.pick(kCities);
    char buf[64];
    std::snprintf(buf, sizeof buf, " %d", rng.range(1, 60));
    p.address = cp850(rng.pick(kStreets)) + buf;
    if (rng.chance(400)) {
      std::snprintf(buf, sizeof buf, " %c %d", 'A' + rng.range(0, 3), rng.range(1, 40));
      p.address += buf;
    }
    p.city = std::string(city.code) + " " + cp850(city.name);
    std::snprintf(buf, sizeof buf, "%s-%06d", city.area, rng.range(100000, 999999));
    p.phone = buf;
    // Days stop at 28 so that the date exists in every month.
    std::snprintf(buf, sizeof buf, "%02d.%02d.%02d", rng.range(1, 28), rng.range(1, 12), rng.range(40, 85));
    p.birth = buf;

    int status_roll = rng.range(0, 99);
    // Of the rolls, those below 85 give 0, 85 to 92 give 1 and the rest 2. The SysOp stays 0
    // whatever the roll.
    p.status = i == 0 ? 0 : status_roll < 85 ? 0 : status_roll < 93 ? 1 : 2;
    static const std::int16_t kLimits[] = {30, 45, 60, 60, 90, 120};
    p.time_limit = i == 0 ? std::int16_t{-1} : rng.pick(kLimits);
    // Needs time_limit set first, as it is the upper bound of the draw. The SysOp has -1 in both
    // fields.
    p.time_left = i == 0 ? std::int16_t{-1} : static_cast<std::int16_t>(rng.range(0, p.time_limit));
    p.time_bank = rng.chance(700) ? 0 : static_cast<std::uint16_t>(rng.range(1, 300));
    p.times_on = rng.chance(150) ? 1 : static_cast<std::uint32_t>(rng.range(2, 1500));
    // Must come before `calls` is copied, since the counters below are scaled from it.
    if (i == 0) p.times_on = static_cast<std::uint32_t>(rng.range(2000, 4000));
    std::uint32_t calls = p.times_on;
    // Multiplying before dividing keeps the quarters: 3 * 10 / 4 is 7, while 10 / 4 * 3 would be
    // 6.
    p.msgs_left = static_cast<std::uint32_t>(rng.range(0, 3)) * calls / 4;
    p.msgs_read = calls * static_cast<std::uint32_t>(rng.range(0, 40));
    p.msgs_grabbed = rng.chance(500) ? 0 : calls * static_cast<std::uint32_t>(rng.range(1, 20));
    // Integer division can give 0 for users with few calls; the kilobytes are multiples of these
    // counts, so no transfers means no kilobytes.
    p.uploads = calls / static_cast<std::uint32_t>(rng.range(5, 50));
    p.downloads = calls / static_cast<std::uint32_t>(rng.range(1, 10));
    p.kbytes_up = p.uploads * static_cast<std::uint32_t>(rng.range(20, 900));
    p.kbytes_down = p.downloads * static_cast<std::uint32_t>(rng.range(20, 900));

    // Last calls spread over the five years before today; the SysOp was on
    // at the start of today (`now` is a midnight).
    std::time_t last = i == 0 ? now : now - static_cast<std::time_t>(rng.range(1, 5 * 365)) * 86400 +
                                          static_cast<std::time_t>(rng.range(0, 86399));
    p.last_on = pack_dos_time(last);
    p.bytes_down_today = dos_day(p.last_on) == local_day(now) ? static_cast<std::uint32_t>(rng.range(0, 2000000)) : 0;
    people.push_back(p);
  }
  return people;
}

Bytes encode_user(const Person& p, Rng& rng) {
  namespace u = user_rec;
  Bytes r(u::kSize, '\0');
  // Bytes the console skips: fill them first, the fields overwrite theirs.
  for (std::size_t off = 143; off < u::kSize; ++off) put_u8(r, off, static_cast<std::uint8_t>(rng.below(256)));
  put_text(r, u::kName, u::kNameWidth, p.name);
  put_text(r, u::kAddress, u::kAddressWidth, p.address);
  put_text(r, u::kCity, u::kCityWidth, p.city);
  put_text(r, u::kPhone, u::kPhoneWidth, p.phone);
  put_text(r, u::kBirth, u::kBirthWidth, p.birth);
  put_u8(r, u::kStatus, p.status);
  // The cast keeps the bits, so the SysOp's -1 is stored as 65535.
  put_u16(r, u::kTimeLimit, static_cast<std::uint16_t>(p.time_limit));
  put_u16(r, u::kTimeLeft, static_cast<std::uint16_t>(p.time_left));
  put_u16(r, u::kTimeBank, p.time_bank);
  put_u32(r, u::kTimesOn, p.times_on);
  put_u32(r, u::kMsgsLeft, p.msgs_left);
  put_u32(r, u::kMsgsRead, p.msgs_read);
  put_u32(r, u::kMsgsGrabbed, p.msgs_grabbed);
  put_u32(r, u::kUploads, p.uploads);
  put_u32(r, u::kDownloads, p.downloads);
  put_u32(r, u::kKbytesUp, p.kbytes_up);
  put_u32(r, u::kKbytesDown, p.kbytes_down);
  put_u32(r, u::kLastOn, p.last_on);
  put_u32(r, u::kBytesDownToday, p.bytes_down_today);
  return r;
}

}  // namespace bbssim
