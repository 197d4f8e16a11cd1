// Keys of 48 bytes of [a-z0-9] that share one hash anyone can compute: words any tokenizer and
// reader passes unchanged, which a table placing them by that hash puts in one bucket or probe run.
//
// Both hashes step a 64-bit state over each 8-byte word w of a text, h = (h ^ f(w)) * m, from a
// start fixed by the length (f the identity in the word hash of the keyword indexes' old interner,
// f(w) = mix(w * m) * m in libstdc++'s std::hash). For two first words a, a' a second word b' can
// be solved for that brings a b and a' b' to the same state; a search of random first words finds
// one whose b' is again 8 bytes of [a-z0-9] in 7 million tries or so. Each of the three 16-byte
// pieces below has 16 such spellings, all reaching one state, so the 16^3 keys made of one
// spelling of each piece share the whole hash.
//
//   for (const std::string& key : keys_sharing(KeyFamily::standard_hash)) index.add(key);
#pragma once

#include <cstddef>
#include <string>
#include <vector>

namespace korvel::test_support {

enum class KeyFamily {
  standard_hash,      // one std::hash<std::string_view>
  old_interner_hash,  // one state of the keyword interner's old multiply-mix
};

inline constexpr std::size_t kSharingKeyBytes = 48;
inline constexpr std::size_t kSharingKeyCount = 16 * 16 * 16;

// The `count` (at most kSharingKeyCount) first keys of the family.
inline std::vector<std::string> keys_sharing(KeyFamily family,
                                             std::size_t count = kSharingKeyCount) {
  static const char* const standard[3][16] = {
      {"u159jh4lym21jutx", "vf5flry9w0fjjeie", "d3z4k85biwyoswe9", "0z40rqb59lmywmvi",
       "axtxg513gon5kknn", "nod9l32fvgfnmipg", "i24b27w6oho54z87", "gubkv7aa70nbc6jm",
       "qfmmjveqiwhzt2rj", "4h9dg58qeartvnsb", "d4gpi0t8mnjo579o", "gye2ocld4tov5q9y",
       "05wlpjyt5i6rilua", "0srv3z63tl3l3ucy", "z78sm5ilxfe7eryf", "y03fsbf20kkokkv7"},
      {"ovu5br4yvddqp0aa", "xag5h69wpa12wp12", "kbja695ncs3sx93u", "6gy7iq3ks16sty26",
       "ldq2vzk7ou18gnyc", "bn12jbqh9jcfmkdy", "6eddyxxl12uy8grw", "h7tozbrry7lfcasl",
       "fhw88tfxl7wgtpru", "85fcdyf2fd4udcg4", "1utjrnrmp67f7a7s", "he4jv2qzw1fdouxk",
       "zod8akwldf8bbd3r", "2rgnfcj8hzidnuqm", "oiic3ccbz0eg39aa", "tph70h602dgkn5hm"},
      {"hkybct5xr182b8h8", "pas62fzf85yhvef4", "c052tiozib6iqls2", "9a00gshefmhcohjy",
       "v9yo7cjba3pbbrjv", "ab0g1abnvqtovdrk", "dpq54a63zblsrnc0", "vt542jtd3lr3xlxp",
       "bisewbgg5mxkj1dy", "sofvf8mj09i7klzs", "2n341aoxzlxl2yfn", "wi7gon5csqmzpxqj",
       "elmzj0vm98jjep56", "4ths6zaye6px4e67", "vxpxtvuaq4mvrcxs", "8ni4tlh11moigxo4"},
  };
  static const char* const old_interner[3][16] = {
      {"u159jh4lym21jutx", "y39yt9hzejlt5qlg", "utnt85ngynh9wejl", "6bhf169nfaa9nv65",
       "68767wmafsaqr95q", "6r51bko4f1y68x5q", "6r4ttfbmf1n5oq6c", "ukf1b8nty3s9irc6",
       "yvwqhs9oekaiiam2", "u1vaxzj0ym1ni83p", "6odbwvfpfpjme0qi", "yv2cosksekbbwcn5",
       "yjwb0a54eo0x38b1", "u1vyil7eym1fn1a0", "6ouy4awifp5cs8q8", "6f2oj270f5cravgo"},
      {"ysukftuhoqqbd233", "mv4z14evka8q3pcr", "dqmxx0tu6umu96gs", "ysvaedozoq0pc56k",
       "y7cs4a6doef6suhw", "mvwjokepkam8boxc", "mv4czq12ka8bjaov", "ygjg02rsougftsz1",
       "0nndewlbjzyakk4z", "dqjv1wns6uxsl720", "010s9sa7jy6crw6y", "ys5oj6vaoq13g7dr",
       "ygt4aob5ou5ajbz4", "mfjo3tmok1ec9f5b", "dz9m4xl862jp9ih0", "mvt8ntn5kaxnvmve"},
      {"gcjq81rwh2ld2ij8", "7cq7p85mxvhvevc1", "n6mcvcl65xisnhnp", "ku02gvqnt3wyqc3i",
       "7cfq4jemxv328ayv", "gajop6iwhld9p5m6", "w5c9vv1n8aq4h4ye", "755flpbsxdznpg81",
       "6epidagzmp0rs4t1", "nm0fma1j5gtkjab1", "wrs0avw186fe2ps8", "g4bodxkqh767ud53",
       "wr6x51rh86glyrs8", "sb5fs5jqlvgmn31y", "gyn2pzuihdjb10xh", "gt9esv9lhw4dqd21"},
  };
  const auto& pieces = family == KeyFamily::standard_hash ? standard : old_interner;
  std::vector<std::string> keys;
  keys.reserve(count);
  for (std::size_t i = 0; i < count; ++i) {
    std::string key;
    for (std::size_t piece = 0; piece < 3; ++piece) key += pieces[piece][(i >> (4 * piece)) & 15];
    keys.push_back(std::move(key));
  }
  return keys;
}

}  // namespace korvel::test_support
