/*
 * Checks strict JSON handling in three stages: which texts parse_strict takes, what the typed
 * readers make of a parsed value, and which bytes the pretty writers give back. Many tests walk a
 * table of cases and build a new reader or writer for each case, because both gather state: a
 * reader remembers a refusal until ok() is asked, and a writer gives its result only at finish().
 * Where PrettyWriter must succeed, the expected text comes from dump_pretty, whose exact layout
 * the last test spells out. The record type Counted is declared midway to exercise members that
 * are records themselves.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "common/json.hpp"
#include "support/json_feed.hpp"

namespace {

using common::json::parse_strict;

TEST(StrictJson, RefusesWhatIsNotExactlyOneValue) {
  struct Case {
    const char* text;
    bool accepted;
  };
  // Keys may repeat across objects but not within one: in {"o":{"a":1},"p":{"a":1}} each a has an
  // object of its own, while {"a":2,"a":3} is refused even deep inside an array. White space
  // around the value is allowed; a byte order mark, a comment or a second value is not.
  const Case cases[] = {
      {"{}", true},
      {" \n\t{\"a\":1}\r\n ", true},
      {"{\"a\":1,\"a\":2}", false},
      {"{\"o\":{\"a\":1},\"p\":{\"a\":1}}", true},
      {"[{\"a\":1,\"b\":{\"a\":2,\"a\":3}}]", false},
      {"\xEF\xBB\xBF{}", false},
      {"{} {}", false},
      {"{}x", false},
      {"", false},
      {"{\"a\":1,}", false},
      {"{\"a\":\"\xC3\"}", false},
      {"/* c */ {}", false},
  };
  for (const auto& c : cases) {
    // These texts are C strings and end at their first zero byte, so a zero inside a text cannot
    // be tried here; TextAfterAZeroByteIsNotIgnored does that with std::string.
    EXPECT_EQ(parse_strict(c.text).has_value(), c.accepted) << c.text;
  }
}

// The innermost array is empty, so depth is the number of open brackets: 2 gives [[]].
std::string nested_arrays(std::size_t depth) {
  return std::string(depth, '[') + std::string(depth, ']');
}

TEST(StrictJson, NestingIsBoundedForArraysAndObjects) {
  using common::json::max_depth;
  // The limit is inclusive: max_depth levels pass, and one more is the first to be refused.
  EXPECT_TRUE(parse_strict(nested_arrays(max_depth)));
  EXPECT_FALSE(parse_strict(nested_arrays(max_depth + 1)));
  // Objects and arrays count alike.
  std::string mixed;
  // Even levels open an object and odd levels an array. Four levels would give {"k":[{"k":[ here
  // and ]}]} as the closing part.
  for (std::size_t i = 0; i < max_depth; ++i) mixed += i % 2 == 0 ? "{\"k\":" : "[";
  std::string closing;
  // Closes from the innermost level outwards. The comparison comes before the decrement, so the
  // body sees max_depth - 1 down to 0 and never a wrapped unsigned value.
  for (std::size_t i = max_depth; i-- > 0;) closing += i % 2 == 0 ? "}" : "]";
  // A number adds no level, so this text is exactly max_depth deep; [1] in its place adds one and
  // goes over.
  EXPECT_TRUE(parse_strict(mixed + "1" + closing));
  EXPECT_FALSE(parse_strict(mixed + "[1]" + closing));
  // Far too deep: refused without exhausting the stack.
  EXPECT_FALSE(parse_strict(nested_arrays(100'000)));
  EXPECT_FALSE(parse_strict("{\"a\":" + nested_arrays(100'000) + "}"));
}

TEST(StrictJson, OnlyTheNamedMemberTakesTheLaterOfARepeatedKey) {
  struct Case {
    const char* text;
    const char* member;
    const char* kept;  // compact text of the value read, or null when refused
  };
  // The leave to repeat keys covers one object, the value of the named top-level member. In the
  // first row "c" replaces "a", yet key 1 keeps its first place ahead of 2, so the order of the
  // kept text matters too.
  const Case cases[] = {
      {R"({"m":{"1":"a","2":"b","1":"c"}})", "m", R"({"m":{"1":"c","2":"b"}})"},
      {R"({"m":{"1":"a","1":"c"}})", "", nullptr},
      {R"({"m":{"1":"a","1":"c"}})", "n", nullptr},
      {R"({"m":{"1":"a"},"m":{"1":"c"}})", "m", nullptr},  // the member itself twice
      {R"({"m":{"1":{"x":1,"x":2}}})", "m", nullptr},       // deeper objects stay strict
      {R"({"o":{"m":{"1":"a","1":"c"}}})", "m", nullptr},   // only at the top level
      {R"([{"m":{"1":"a","1":"c"}}])", "m", nullptr},
      {R"({"m":[{"1":"a","1":"c"}]})", "m", nullptr},
  };
  for (const auto& c : cases) {
    auto value = parse_strict(c.text, c.member);
    if (c.kept == nullptr) {
      EXPECT_FALSE(value) << c.text << " / " << c.member;
    } else {
      // An ASSERT, because the next line dereferences value.
      ASSERT_TRUE(value) << c.text;
      EXPECT_EQ(common::json::dump_compact(*value), c.kept);
    }
  }
}

using testing_support::feed;

TEST(StrictJson, PrettyWriterWritesTheBytesOfThePrettyDump) {
  using common::json::Ordered;
  std::string every_byte;
  // Stops before 0x80, since a lone byte from there up is not UTF-8. Zero is left to the escape
  // test below, which tries it at many places.
  for (int c = 1; c < 0x80; ++c) every_byte += static_cast<char>(c);
  const Ordered values[] = {
      Ordered::object(),
      Ordered::array(),
      "text",
      every_byte,
      "Товар \u2014 \U0001F600 /",
      std::numeric_limits<std::int64_t>::min(),
      std::numeric_limits<std::uint64_t>::max(),
      Ordered::parse(R"({"b":1,"a":{"x":[],"y":{},"z":[1,[2,{"k":null}],true,false]},"":"e"})"),
      Ordered::parse(R"([[[]],[{}],{"m":{"7":{"product_id":1,"sku_id":2,"label":"\n\t\u0001"}}}])"),
  };
  // Deeper than the indents the writer keeps ready, objects and arrays in turn.
  Ordered deep = 1;
  // Each round wraps the value so far: first [1,true], then {"k":[1,true],"n":null}, and so on for
  // 40 levels, the outermost being an object. The second item at each level makes the writer place
  // a comma after returning from a nested value.
  for (int depth = 0; depth < 40; ++depth) deep = depth % 2 ? Ordered{{"k", deep}, {"n", nullptr}} : Ordered{deep, true};
  std::vector<Ordered> all(std::begin(values), std::end(values));
  all.push_back(deep);
  for (const auto& value : all) {
    common::json::PrettyWriter writer;
    feed(value, writer);
    // finish() is called on an rvalue and ends the writer's use, which is why the loop makes one
    // per value.
    EXPECT_EQ(std::move(writer).finish(), common::json::dump_pretty(value)) << value.dump();
  }
  // Text that is not UTF-8, in a string or in a key, alone or after a run of
  // plain ASCII, gives nothing, as the dump does.
  for (const std::string prefix : {"", "0123456789abcdefghij"}) {
    for (const bool in_key : {false, true}) {
      common::json::PrettyWriter writer;
      writer.begin_object();
      // Only one of the two texts is bad in each round, so a missed refusal points at either the
      // key or the string. \xC3 begins a two-byte character that never ends; \xED\xA0\x80 encodes
      // a surrogate, which UTF-8 forbids. The fault shows only at finish(), after the object has
      // been closed as usual.
      writer.key(in_key ? prefix + "\xC3" : "k");
      writer.string(in_key ? "v" : prefix + "\xED\xA0\x80");
      writer.end_object();
      EXPECT_FALSE(std::move(writer).finish()) << in_key << " after " << prefix.size();
    }
  }
}

// Each byte that takes an escape, alone or beside another, at every place
// of a longer text, in plain ASCII and in Cyrillic: written as the dump writes it.
TEST(StrictJson, PrettyWriterEscapesAByteWhereverItStands) {
  std::vector<std::string> pieces = {"\"", "\\", "\n\"", "\\\\", "\x1F", "\x7F/"};
  // The count-and-character form keeps the zero byte as a string of length 1; made from a C string
  // it would be empty.
  for (int c = 0; c < 0x20; ++c) pieces.emplace_back(1, static_cast<char>(c));
  for (const char* filler : {"x", "\u0451"}) {
    for (const auto& piece : pieces) {
      // There are 33 fillers in all, with the piece after the first at of them, so 33 puts it at
      // the very end. The Cyrillic filler takes two bytes: at 16 the piece starts at byte 32
      // instead of 16.
      for (std::size_t at = 0; at <= 33; ++at) {
        SCOPED_TRACE(testing::Message() << "byte " << int(piece[0]) << " at " << at << ", filler " << filler);
        std::string text;
        for (std::size_t i = 0; i < at; ++i) text += filler;
        text += piece;
        for (std::size_t i = at; i < 33; ++i) text += filler;
        common::json::PrettyWriter writer;
        writer.string(text);
        EXPECT_EQ(std::move(writer).finish(), common::json::dump_pretty(common::json::Ordered(text)));
      }
    }
  }
}

// A sequence that is not UTF-8 at every place of a long text of plain ASCII,
// in a whole block of sixteen bytes as well as in the bytes after the last
// whole block, in a string or in a key: the writer gives nothing.
TEST(StrictJson, PrettyWriterRefusesTextNotUtf8WhereverItStandsInAsciiText) {
  const std::string bad[] = {"\xC3", "\x80", "\xED\xA0\x80", "\xFF"};
  // Two blocks of sixteen and eight bytes over, so both the block path and the remainder are
  // reached.
  constexpr std::size_t length = 40;
  for (const auto& sequence : bad) {
    // The bound keeps the sequence inside the text: one byte can stand at 0 to 39, the three-byte
    // sequence at 0 to 37. The replacement below therefore leaves the length at 40.
    for (std::size_t at = 0; at + sequence.size() <= length; ++at) {
      for (const bool in_key : {false, true}) {
        // Without the cast a signed char would print \xC3 as -61 instead of 195.
        SCOPED_TRACE(testing::Message() << "byte " << int(static_cast<unsigned char>(sequence[0])) << " at " << at
                                        << (in_key ? " in a key" : " in a string"));
        std::string text(length, 'a');
        text.replace(at, sequence.size(), sequence);
        common::json::PrettyWriter writer;
        writer.begin_object();
        writer.key(in_key ? text : "k");
        writer.string(in_key ? "v" : text);
        writer.end_object();
        EXPECT_FALSE(std::move(writer).finish());
      }
    }
  }
}

TEST(StrictJson, TextAfterAZeroByteIsNotIgnored) {
  using namespace std::string_literals;
  // The s suffix keeps the length past the zero byte: "5\0"s has two bytes, where a plain literal
  // converted to a string would stop after 5.
  for (const std::string& text : {"{}\0garbage"s, "{} \0"s, "{\"a\":1}\0{\"b\":2}"s, "5\0"s}) {
    EXPECT_FALSE(parse_strict(text).has_value()) << text.size();
  }
}

TEST(StrictJson, IntegersMustBeJsonIntegersInRange) {
  struct Case {
    const char* text;
    bool as_u16;
    bool as_i32;
    bool as_u64;
  };
  // Each text parses; the refusal comes from read, which looks at both form and range. 5.0 and 1e2
  // are whole numbers but not written as integers. 65536 is one too many for 16 bits yet fits the
  // other two, and the last number, one above the 64-bit maximum, fits none.
  const Case cases[] = {
      {"5", true, true, true},
      {"5.0", false, false, false},
      {"\"5\"", false, false, false},
      {"1e2", false, false, false},
      {"-1", false, true, false},
      {"65535", true, true, true},
      {"65536", false, true, true},
      {"2147483648", false, false, true},
      {"-2147483648", false, true, false},
      {"-2147483649", false, false, false},
      {"18446744073709551615", false, false, true},
      {"18446744073709551616", false, false, false},
      {"true", false, false, false},
      {"null", false, false, false},
  };
  for (const auto& c : cases) {
    auto value = parse_strict(c.text);
    ASSERT_TRUE(value.has_value()) << c.text;
    std::uint16_t u16 = 0;
    std::int32_t i32 = 0;
    std::uint64_t u64 = 0;
    EXPECT_EQ(common::json::read(*value, u16), c.as_u16) << c.text;
    EXPECT_EQ(common::json::read(*value, i32), c.as_i32) << c.text;
    EXPECT_EQ(common::json::read(*value, u64), c.as_u64) << c.text;
  }
}

TEST(StrictJson, ObjectReaderRefusesOrSkipsUnknownKeys) {
  auto value = parse_strict(R"({"a":1,"extra":true})");
  ASSERT_TRUE(value);
  int a = 0;
  // The list names the known keys. Reading a succeeds, but extra is not listed, so the reader as a
  // whole is not ok.
  common::json::ObjectReader refusing(*value, {"a"}, common::json::UnknownKeys::refuse);
  refusing.required("a", a);
  EXPECT_FALSE(refusing.ok());

  common::json::ObjectReader skipping(*value, {"a"}, common::json::UnknownKeys::skip);
  skipping.required("a", a);
  EXPECT_TRUE(skipping.ok());
  EXPECT_EQ(a, 1);

  // Skipping unknown keys does not excuse a missing one: b is listed but absent, and required
  // turns that into a failure.
  common::json::ObjectReader missing(*value, {"a", "b"}, common::json::UnknownKeys::skip);
  int b = 0;
  missing.required("b", b);
  EXPECT_FALSE(missing.ok());
}

// A record type for the nullable reads: one required integer, nothing else.
struct Counted {
  int count = 0;
};

}  // namespace

// A specialization must be declared in a namespace that encloses the template, so the unnamed
// namespace is closed before it and opened again after. It also has to precede the first use of
// Record<Counted>.
template <>
struct common::json::Record<Counted> {
  static std::optional<Counted> read(const Value& value) {
    ObjectReader r(value, {"count"}, UnknownKeys::refuse);
    Counted counted;
    r.required("count", counted.count);
    // The reader gathers failures, so one check after the reads is enough, and a partly filled
    // Counted is not handed out.
    if (!r.ok()) return std::nullopt;
    return counted;
  }
};

namespace {

TEST(StrictJson, ANullablePlainMemberKeepsItsDefaultWhenAbsentOrNull) {
  struct Case {
    const char* text;
    bool ok;
    bool flag;
  };
  // The flag starts as true, so a kept default can be told from a false that was read. Values of
  // another type fail and leave it at true as well.
  const Case cases[] = {
      {R"({})", true, true},
      {R"({"flag":null})", true, true},
      {R"({"flag":false})", true, false},
      {R"({"flag":"false"})", false, true},
      {R"({"flag":0})", false, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    const auto value = parse_strict(c.text);
    ASSERT_TRUE(value);
    // The empty key list does not stop nullable from reading flag; with skip, unlisted keys are
    // simply no failure.
    common::json::ObjectReader r(*value, {}, common::json::UnknownKeys::skip);
    bool flag = true;
    r.nullable("flag", flag);
    EXPECT_EQ(r.ok(), c.ok);
    EXPECT_EQ(flag, c.flag);
  }
}

TEST(StrictJson, AListIsReadWholeOrNotAtAll) {
  EXPECT_EQ(common::json::read_list<std::string>(*parse_strict(R"(["a","b"])")),
            (std::optional<std::vector<std::string>>{{"a", "b"}}));
  // An empty array is a list without items, not a failure, so the expected optional must hold an
  // empty vector.
  EXPECT_EQ(common::json::read_list<std::string>(*parse_strict("[]")),
            (std::optional<std::vector<std::string>>{std::vector<std::string>{}}));
  // The good first item is not returned on its own: one wrong item refuses the list.
  EXPECT_FALSE(common::json::read_list<std::string>(*parse_strict(R"(["a",1])")));
  EXPECT_FALSE(common::json::read_list<std::string>(*parse_strict("null")));
  EXPECT_FALSE(common::json::read_list<std::string>(*parse_strict(R"({"a":"b"})")));
}

TEST(StrictJson, ANullableMemberIsEmptyWhenAbsentOrNullAndRefusedWhenOfAnotherType) {
  struct Case {
    const char* text;
    bool ok;
    std::optional<int> number;
    std::optional<int> counted;  // the record's count
  };
  // An absent or null record is simply empty, but {} is a record without its required count and
  // fails. Failed reads leave the optional empty, so ok() is what tells them from null.
  const Case cases[] = {
      {R"({})", true, std::nullopt, std::nullopt},
      {R"({"number":null,"record":null})", true, std::nullopt, std::nullopt},
      {R"({"number":5,"record":{"count":2}})", true, 5, 2},
      {R"({"number":"5"})", false, std::nullopt, std::nullopt},
      {R"({"number":5.0})", false, std::nullopt, std::nullopt},
      {R"({"number":[]})", false, std::nullopt, std::nullopt},
      {R"({"record":{"count":2,"extra":1}})", false, std::nullopt, std::nullopt},
      {R"({"record":{}})", false, std::nullopt, std::nullopt},
      {R"({"record":2})", false, std::nullopt, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    const auto value = parse_strict(c.text);
    ASSERT_TRUE(value);
    common::json::ObjectReader r(*value, {}, common::json::UnknownKeys::skip);
    std::optional<int> number;
    std::optional<Counted> record;
    r.nullable("number", number);
    r.nullable("record", record);
    EXPECT_EQ(r.ok(), c.ok);
    EXPECT_EQ(number, c.number);
    // Counted has no equality operator, so the counts are compared, with no record mapped to no
    // count.
    EXPECT_EQ(record ? std::optional<int>(record->count) : std::nullopt, c.counted);
  }
}

TEST(StrictJson, PrettyTextEscapesControlCharacters) {
  common::json::Ordered value;
  value["text"] = std::string("line\nfeed\ttab\x01/ё\"\\");
  value["empty_object"] = common::json::Ordered::object();
  value["empty_array"] = common::json::Ordered::array();
  value["list"] = {1, -2};
  // Members come in the order they were added, indented by two spaces. Empty containers stay on
  // one line, the slash and the Cyrillic letter are not escaped, and no newline follows the last
  // brace.
  EXPECT_EQ(*common::json::dump_pretty(value),
            "{\n  \"text\": \"line\\nfeed\\ttab\\u0001/ё\\\"\\\\\",\n  \"empty_object\": {},\n"
            "  \"empty_array\": [],\n  \"list\": [\n    1,\n    -2\n  ]\n}");
}

}  // namespace
