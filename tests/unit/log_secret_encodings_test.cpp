// The encoded spellings of a secret against an independent encoder and a search
// at every offset, the matcher's two layouts against a naive search, masking of
// endless streams and overlong lines, and values added by the thousand.
#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "log/line_writer.hpp"
#include "log/masked_stream.hpp"
#include "log/secret_encodings.hpp"
#include "log/secret_mask.hpp"
#include "log/secret_matcher.hpp"
#include "log/secret_text_mask.hpp"

namespace ostrel::log {
namespace {

// A plain base64 encoder, as the programs that print secrets have one.
std::string reference_base64(const std::string& data, bool url_safe, bool padded) {
    // The two variants differ only in the characters for the values 62 and 63.
    const std::string alphabet =
        std::string("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789") + (url_safe ? "-_" : "+/");
    std::string out;
    size_t i = 0;
    // Comparing i + 2 with the size, not i with size() - 2, keeps data shorter than three bytes
    // out of the loop, as the unsigned subtraction would wrap.
    for (; i + 2 < data.size(); i += 3) {
        // Without the casts a byte from 0x80 up would be sign-extended where char is signed, and
        // its extra bits would spill over the other bytes of the group.
        const unsigned n = static_cast<unsigned char>(data[i]) << 16 | static_cast<unsigned char>(data[i + 1]) << 8 |
                           static_cast<unsigned char>(data[i + 2]);
        for (int s = 18; s >= 0; s -= 6) out += alphabet[(n >> s) & 63];
    }
    // One byte left gives two characters and two padding signs, two bytes give three characters
    // and one sign. Empty data gives an empty text.
    if (i < data.size()) {
        const size_t rest = data.size() - i;
        unsigned n = static_cast<unsigned char>(data[i]) << 16;
        if (rest == 2) n |= static_cast<unsigned char>(data[i + 1]) << 8;
        out += alphabet[(n >> 18) & 63];
        out += alphabet[(n >> 12) & 63];
        if (rest == 2) out += alphabet[(n >> 6) & 63];
        if (padded) out.append(3 - rest, '=');
    }
    return out;
}

// Where the output characters that depend on the secret alone lie: each base64
// character covers 6 bits; one that covers only the secret's bits (or, when the
// secret ends the data, its last bits and the zero fill, with the padding) is the
// secret's own.
Span own_base64_characters(size_t prefix, size_t secret, bool ends_data, size_t output) {
    // Bits are counted from the start of the data. A four-byte secret after one byte covers bits 8
    // to 39. Character 1 still holds two bits of the prefix, so the stretch begins at (8 + 5) / 6
    // = 2, and with bytes following it ends before 40 / 6 = 6.
    const size_t first_bit = prefix * 8, end_bit = (prefix + secret) * 8;
    const size_t begin = (first_bit + 5) / 6;
    const size_t end = ends_data ? output : end_bit / 6;
    // Keeps the span from running backwards: an empty secret after one byte, with more data behind
    // it, would begin at 2 and end at 1.
    return Span{begin, std::max(begin, end)};
}

std::string hex(const std::string& text, bool upper) {
    static const char* digits[] = {"0123456789abcdef", "0123456789ABCDEF"};
    std::string out;
    for (unsigned char c : text) {
        // The flag serves as the row index and the high half of the byte comes first, so 0xfb
        // gives fb or FB.
        out += digits[upper][c >> 4];
        out += digits[upper][c & 15];
    }
    return out;
}

// Percent-encodes all but the unreserved characters. `upper` changes only the hex digits, so
// "w/rd" becomes w%2Frd or w%2frd, and `plus` changes only the blank, which is %20 without it.
std::string url(const std::string& text, bool upper, bool plus) {
    std::string out;
    // The loop variable is unsigned because isalnum is undefined for the negative values that
    // bytes outside ASCII have where char is signed.
    for (unsigned char c : text) {
        if (std::isalnum(c) || c == '-' || c == '.' || c == '_' || c == '~') {
            out += static_cast<char>(c);
        } else if (c == ' ' && plus) {
            out += '+';
        } else {
            out += '%' + hex(std::string(1, static_cast<char>(c)), upper);
        }
    }
    return out;
}

// Which bytes of `text` the secrets' matcher hides.
std::string cover(const SecretMatcher& matcher, const std::string& text) {
    // One mark for each byte of the text. Every replacement is as long as what it replaces, so a
    // position here is the same position in the text.
    std::string covered(text.size(), '.');
    for (const Span& s : matcher.Find(text)) covered.replace(s.begin, s.end - s.begin, s.end - s.begin, '#');
    return covered;
}

// The secret's own stretch must be hidden whole when it is 8 characters or more;
// when shorter, no stretch under 8 characters is hidden (it would hide ordinary
// words), though a longer form that happens to fit the neighbours may be.
void expect_own_stretch(const SecretMatcher& matcher, const std::string& output, Span own, const std::string& what) {
    const size_t length = own.end - own.begin;
    if (length >= kShortestEncodedText) {
        // Only the own stretch is compared. Whether characters shared with the neighbours are
        // hidden too is left open.
        EXPECT_EQ(cover(matcher, output).substr(own.begin, length), std::string(length, '#')) << what << ": " << output;
        return;
    }
    for (const Span& s : matcher.Find(output)) {
        // Spans are half-open, so one that merely touches the stretch does not count as hiding
        // part of it.
        if (s.end > own.begin && s.begin < own.end) {
            EXPECT_GE(s.end - s.begin, kShortestEncodedText) << what << ": " << output;
        }
    }
}

// The expected positions come from the encoders above, never from the matcher's own code. Seven
// secrets, six prefixes, three suffixes, two alphabets and padding on or off make 504 base64
// outputs.
TEST(SecretEncodings, EveryOffsetAndCaseAgainstAnIndependentEncoder) {
    struct Case {
        const char* name;
        std::string secret;
    };
    // The second secret starts with the bytes fb ff bf, whose 24 bits split into 62, 63, 62, 63:
    // "+/+/" in the standard alphabet and "-_-_" in the URL-safe one when the secret starts a
    // group.
    const std::vector<Case> cases = {
        {"letters and digits", "Zx9TokenValue42"},
        {"bytes that base64 writes as + and /", "\xfb\xff\xbf?>~token"},
        {"blanks and reserved characters", "p@ss w/rd&x=1"},
        {"outside ASCII", "p\xc3\xa4sswort"},
        {"four bytes: base64 of it 5 or 6, padded 8", "abcd"},
        {"five bytes", "abcde"},
        {"six bytes", "abcdef"},
    };
    // Base64 works on groups of three bytes, so the prefix length modulo 3 decides how the
    // secret's bits fall into characters. Lengths 0 to 5 reach each of the three alignments twice.
    const std::vector<std::string> neighbours = {"", "Q", "QR", "QRS", "QRST", "QRSTU"};
    for (const auto& c : cases) {
        // A mask for each secret alone: "abcd" is also the start of "abcde" and "abcdef", and a
        // shared mask could hide one case's text through another's value.
        SecretMask mask;
        mask.Add(Value(c.secret));
        const auto matcher = mask.Matcher();
        ASSERT_NE(matcher, nullptr) << c.name;
        for (const std::string& prefix : neighbours) {
            // After the secret: nothing, a line feed (echo | base64), other bytes.
            for (const std::string& suffix : {std::string(), std::string("\n"), std::string("xyz")}) {
                for (bool url_safe : {false, true}) {
                    for (bool padded : {true, false}) {
                        const std::string output = reference_base64(prefix + c.secret + suffix, url_safe, padded);
                        // Without a suffix the last characters and the padding count as the
                        // secret's own. "abcd" without a prefix then owns all 8 characters when
                        // padded and 6 when not, but only 32 / 6 = 5 when bytes follow, so only
                        // the padded output must be hidden whole.
                        const Span own =
                            own_base64_characters(prefix.size(), c.secret.size(), suffix.empty(), output.size());
                        expect_own_stretch(*matcher, output, own,
                                           std::string(c.name) + " base64 after " + std::to_string(prefix.size()) +
                                               " bytes, suffix " + std::to_string(suffix.size()) +
                                               (url_safe ? " url-safe" : "") + (padded ? " padded" : ""));
                    }
                }
            }
            for (bool upper : {false, true}) {
                // Hex doubles the length, so even the four-byte secret gives 8 digits and falls
                // under the strict rule.
                const std::string encoded = hex(c.secret, upper);
                const std::string text = prefix + encoded + "|";
                expect_own_stretch(*matcher, text, Span{prefix.size(), prefix.size() + encoded.size()},
                                   std::string(c.name) + " hex");
                for (bool plus : {false, true}) {
                    const std::string u = url(c.secret, upper, plus);
                    // A secret that needs no escaping is its own URL form and is hidden as plain
                    // text at any maskable length. "abcd" would then break the rule that short
                    // encoded stretches stay visible.
                    if (u == c.secret) continue;
                    expect_own_stretch(*matcher, prefix + u + "|", Span{prefix.size(), prefix.size() + u.size()},
                                       std::string(c.name) + " url");
                }
            }
        }
    }
}

TEST(SecretEncodings, EscapesAndNumbersAsProgramsPrintThem) {
    struct Case {
        const char* name;
        Value secret;
        std::string text;
        std::string want;
    };
    // What surrounds a form must survive: the second semicolon after &#34; stays, as does the full
    // stop after the positional digits. The ".0" of 918273645.0 belongs to the number's float form
    // and goes with it.
    const std::vector<Case> cases = {
        {"XML named entities", "a<b>&\"c'", "<v>a&lt;b&gt;&amp;&quot;c&apos;</v>", "<v><HIDDEN></v>"},
        {"XML numeric quotes", "say \"hi\"", "x=say &#34;hi&#34;;", "x=<HIDDEN>;"},
        {"JSON with the slash escaped", "pass/word123", R"("pass\/word123")", R"("<HIDDEN>")"},
        {"JSON escape in upper-case hex", "p\xc3\xa4ssw\xc3\xb6rd99", R"(p\u00E4ssw\u00F6rd99)", "<HIDDEN>"},
        {"a float with exponent", 1.5e20, "1.5e+20 1.5E20 1.5e20 1.5E+20", "<HIDDEN> <HIDDEN> <HIDDEN> <HIDDEN>"},
        {"a float in positional digits", 1.5e20, "n=150000000000000000000.", "n=<HIDDEN>."},
        {"a small float as C prints it", 1.25e-7, "1.25e-07 1.25E-7", "<HIDDEN> <HIDDEN>"},
        {"an integer printed as a float", int64_t{918273645}, "9.18273645e+08 918273645.0", "<HIDDEN> <HIDDEN>"},
    };
    for (const auto& c : cases) {
        SecretMask mask;
        mask.Add(c.secret);
        std::string out;
        // The result tells whether anything was replaced, so a form the matcher does not know
        // fails here as well as in the comparison.
        EXPECT_TRUE(mask.Matcher()->Mask(c.text, out)) << c.name;
        EXPECT_EQ(out, c.want) << c.name;
    }
}

TEST(SecretTextMask, EveryJSONEscapeOfEveryCharacter) {
    // Holds one character for each kind of escape: a slash, a quote, a two-byte character and one
    // beyond the first plane. The last is U+1F511, which JSON can only escape as the surrogate
    // pair d83d dd11.
    const std::string secret = "Str1ng/S3cr\xc3\xa9t\"\xf0\x9f\x94\x91";
    SecretMask mask;
    mask.Add(Value(secret));
    const auto matcher = mask.Matcher();
    // Each character in turn spelt as \uXXXX in both cases, or its short escape.
    const std::vector<std::string> spellings = {
        "\\u0053tr1ng/S3cr\xc3\xa9t\\\"\xf0\x9f\x94\x91", "Str1ng\\/S3cr\xc3\xa9t\\\"\xf0\x9f\x94\x91",
        "Str1ng/S3cr\\u00E9t\\\"\xf0\x9f\x94\x91",        "Str1ng/S3cr\\u00e9t\\u0022\xf0\x9f\x94\x91",
        "Str1ng/S3cr\xc3\xa9t\\\"\\uD83D\\uDD11",         "\\u0053\\u0074r1ng\\/S3cr\\u00e9t\\\"\\ud83d\\udd11",
        "Str1ng\\u002fS3cr\xc3\xa9t\\\"\xf0\x9f\x94\x91",
    };
    for (const std::string& spelling : spellings) {
        std::string out;
        // The neighbours "x " and " y" show that the whole spelling is replaced and nothing more,
        // even where an escape stands at its very start or end.
        EXPECT_TRUE(MaskText(*matcher, "x " + spelling + " y", out)) << spelling;
        EXPECT_EQ(out, "x <HIDDEN> y") << spelling;
    }
    std::string out;
    // An escape with too few digits and an unknown one must be taken as ordinary text, with no
    // change reported.
    EXPECT_FALSE(MaskText(*matcher, "a broken escape \\u00 and \\q stay", out));
}

// Every stretch covered by some occurrence, found by looking at every position.
std::string naive_cover(const std::vector<std::string>& secrets, const std::string& text) {
    std::string covered(text.size(), '.');
    for (const auto& s : secrets) {
        // Searching on from at + 1, not from the end of the hit, also finds occurrences that
        // overlap themselves: "aa" lies in "aaa" at 0 and at 1.
        for (size_t at = text.find(s); at != std::string::npos; at = text.find(s, at + 1)) {
            covered.replace(at, s.size(), s.size(), '#');
        }
    }
    return covered;
}

TEST(SecretMatcher, BothLayoutsAgreeWithASearchAtEveryPosition) {
    std::mt19937 random(11);
    auto word = [&](size_t min, size_t max) {
        std::string w(std::uniform_int_distribution<size_t>(min, max)(random), 'a');
        // Four letters only, so that short words recur in the text, overlap and share prefixes
        // often enough to exercise the matcher.
        for (char& c : w) c = static_cast<char>('a' + std::uniform_int_distribution<int>(0, 3)(random));
        return w;
    };
    for (auto layout : {SecretMatcher::Layout::Table, SecretMatcher::Layout::Links}) {
        for (int round = 0; round < 300; ++round) {
            std::vector<std::string> secrets;
            for (int i = 0; i < 6; ++i) secrets.push_back(word(1, 7));
            const std::string text = word(0, 80);
            const SecretMatcher matcher(secrets, layout);
            // Coverage is compared, not spans, because the naive search cannot tell two touching
            // occurrences from one long one.
            ASSERT_EQ(cover(matcher, text), naive_cover(secrets, text))
                << "text " << text << " layout " << static_cast<int>(layout);
        }
    }
}

// Splitting the stream anywhere masks it as the whole text is masked.
TEST(MaskedStream, AnyChunkingMasksAsTheWholeText) {
    std::mt19937 random(5);
    auto word = [&](size_t min, size_t max) {
        std::string w(std::uniform_int_distribution<size_t>(min, max)(random), 'a');
        // One character in nine on average is a line feed, the others are a or b in equal shares.
        for (char& c : w) c = "ab\n"[std::uniform_int_distribution<int>(0, 8)(random) == 0 ? 2 : random() % 2];
        return w;
    };
    for (int round = 0; round < 300; ++round) {
        SecretMask mask;
        std::vector<std::string> secrets;
        for (int i = 0; i < 3; ++i) {
            std::string s = word(4, 9);
            // A value with line feeds would be masked line by line, so they are taken out. What is
            // left may be too short to mask and is then skipped.
            s.erase(std::remove(s.begin(), s.end(), '\n'), s.end());
            if (s.size() >= 4) mask.Add(Value(s));
        }
        const auto matcher = mask.Matcher();
        // All three words may have been too short, and then there is no matcher to compare with.
        if (matcher == nullptr) continue;
        const std::string text = word(0, 200);
        std::string want;
        if (!matcher->Mask(text, want)) want = text;
        MaskedStream stream(mask);
        std::string got;
        for (size_t at = 0; at < text.size();) {
            // Length 0 is allowed, so empty writes are tried as well. The last piece may reach
            // past the end, where substr cuts it short and the loop stops.
            const size_t length = std::uniform_int_distribution<size_t>(0, 12)(random);
            got += stream.Write(std::string_view(text).substr(at, length));
            at += length;
        }
        got += stream.Finish();
        ASSERT_EQ(got, want) << "text " << text;
    }
}

TEST(MaskedStream, EndlessRunOfTheSecretsCharacterIsReleasedAsItArrives) {
    SecretMask mask;
    mask.Add(Value("aaaa"));
    MaskedStream stream(mask);
    // Each position of the run but the last three starts an occurrence, so all of them join into
    // one stretch that never ends while chunks keep coming.
    const std::string chunk(64 * 1024, 'a');
    std::string out = std::string(stream.Write(chunk));
    EXPECT_EQ(out, "<HIDDEN>") << "the first chunk is out at once, masked";
    // With the first chunk this makes 400 chunks of 64 KiB, 25 MiB in all. The one marker is
    // already out, so these writes must add nothing to the output.
    for (int i = 1; i < 25 * 16; ++i) out += stream.Write(chunk);
    out += stream.Write("\nafter");
    out += stream.Finish();
    EXPECT_EQ(out, "<HIDDEN>\nafter");
}

TEST(LogWriter, OverlongLineGoesOnInPiecesMaskedAcrossTheCuts) {
    SecretMask mask;
    const std::string secret = "cut-across-s3cr3t";
    mask.Add(Value(secret));
    std::vector<std::string> pieces;
    LogWriter writer([&](std::string_view line, const Timestamp&) { pieces.emplace_back(line); }, &mask);
    // The secret straddles the first cut and the end of a 4 KiB chunk.
    std::string line(kLongestLine - 5, 'x');
    // Five of the secret's 17 characters lie before the position kLongestLine and twelve after it.
    line += secret;
    line += std::string(2 * kLongestLine, 'y');
    for (size_t at = 0; at < line.size(); at += 4096) writer.Write(std::string_view(line).substr(at, 4096));
    EXPECT_GE(pieces.size(), 2u) << "pieces go on before the line ends";
    // The first line feed ends the overlong line, and "next" shows that the writer then returns to
    // whole lines.
    writer.Write("z\nnext\n");
    std::string joined;
    for (const auto& p : pieces) {
        // The limit holds for the masked piece as handed on, its line feed included.
        EXPECT_LE(p.size(), kLongestLine);
        joined += p;
    }
    EXPECT_EQ(joined,
              std::string(kLongestLine - 5, 'x') + "<HIDDEN>" + std::string(2 * kLongestLine, 'y') + "z\nnext\n");
    EXPECT_EQ(pieces.back(), "next\n");
}

TEST(SecretMask, TenThousandValuesSetOneByOneAreAllMasked) {
    SecretMask mask;
    std::string text;
    for (int i = 0; i < 10000; ++i) {
        const std::string value = "value-" + std::to_string(i * 7919) + "-s3cr3t";
        ASSERT_TRUE(mask.Add(Value(value)));
        // Every 997th value goes into the text in three spellings, from i = 0 to 9970, which makes
        // 11 groups. The first value, "value-0-s3cr3t", has 14 bytes, so its base64 ends in one
        // padding sign that must vanish too.
        if (i % 997 == 0) text += reference_base64(value, false, true) + " " + value + " " + hex(value, true) + ";";
    }
    std::string out;
    ASSERT_TRUE(mask.Matcher()->Mask(text, out));
    std::string want;
    for (int i = 0; i < 10000; i += 997) want += "<HIDDEN> <HIDDEN> <HIDDEN>;";
    EXPECT_EQ(out, want);
}

}  // namespace
}  // namespace ostrel::log
