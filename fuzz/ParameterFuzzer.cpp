// The Parameter operations, driven by the input: keyed writes and reads,
// nested copies, appends and the text form, on a value read from the input
// (any JSON, so the operations also meet values of the wrong type).
// Checks: nothing throws; a write that fits is read back; a deep copy does
// not follow its source; the text is compact ASCII.
#include "FuzzSupport.h"

#include "messages/Parameter.h"

#include <json/json.h>

#include <memory>
#include <string>

using TavrinBoard::Parameter;

namespace {

// A failed parse is not reported: the caller gets whatever the reader left in value, so a slot can
// start with any JSON type.
Json::Value Read(const std::string& text) {
  Json::CharReaderBuilder builder;
  builder["collectComments"] = false;
  std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
  Json::Value value;
  std::string errors;
  reader->parse(text.data(), text.data() + text.size(), &value, &errors);
  return value;
}

// A keyed write is expected to hold on these two only: jsoncpp makes an object of a null value at
// its first keyed write.
bool Keyed(const Parameter& p) { return p.Root().isObject() || p.Root().isNull(); }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  dorrit_fuzz::FuzzInput in(data, size);
  const size_t steps = in.Byte() % 32;
  std::string ops = in.Bytes(steps * 1);
  Parameter slots[3] = {Parameter(Read(in.Text(1024))), Parameter(), Parameter(Read(in.Text(1024)))};
  for (char op : ops) {
    // One byte picks the target, the second slot and the operation. For 23: 23 % 3 = 2, 23 / 3 % 3
    // = 1 and 23 / 9 = 2, so slot 1 is copied into slot 2. The unsigned cast keeps bytes from 0x80
    // up from giving negative indexes.
    Parameter& p = slots[static_cast<unsigned char>(op) % 3];
    Parameter& other = slots[(static_cast<unsigned char>(op) / 3) % 3];
    const std::string key = in.Text(16);
    switch ((static_cast<unsigned char>(op) / 9) % 10) {
      case 0: {
        const std::string text = in.Text();
        // Asked before the write, because Set can turn a null slot into an object.
        const bool fits = Keyed(p);
        p.Set(key, text);
        if (fits) FUZZ_CHECK(p.GetString(key) == text, "string not read back");
        break;
      }
      case 1: {
        const int32_t n = in.I32();
        const bool fits = Keyed(p);
        p.Set(key, n);
        if (fits) FUZZ_CHECK(p.GetInt(key) == n, "number not read back");
        break;
      }
      case 2: {
        // With one slot in both roles, the later write to other would land in p itself.
        const bool fits = Keyed(p) && &p != &other;
        const std::string copied = other.ToString();
        p.Set(key, other);
        if (fits) {
          FUZZ_CHECK(p.Get(key).ToString() == copied, "copied member differs");
          if (Keyed(other)) {
            other.Set("changed", "yes");
            FUZZ_CHECK(p.Get(key).ToString() == copied, "deep copy follows its source");
          }
        }
        break;
      }
      case 3: (void)p.GetString(key); break;
      case 4: (void)p.GetInt(key); break;
      // The slot becomes its own member, so later steps meet nested values.
      case 5: p = p.Get(key); break;
      case 6: {
        const std::string text = in.Text();
        const bool fits = p.Root().isArray() || p.Root().isNull();
        // The index the new element must get. Null counts as an empty array and starts at 0; an
        // array of 2 must grow to 3 with the text at [2].
        const Json::ArrayIndex n = p.Root().isArray() ? p.Root().size() : 0;
        p.Append(text);
        if (fits) FUZZ_CHECK(p.Root().size() == n + 1 && p.Root()[n].asString() == text, "append lost");
        break;
      }
      case 7: {
        const std::string text = p.ToString();
        for (char c : text) {
          FUZZ_CHECK(static_cast<unsigned char>(c) < 0x80 && c != '\n', "text not compact ASCII");
        }
        FUZZ_CHECK(TavrinBoard::ToCompactJson(p.GetValue()) == text, "ToString differs from the value's text");
        break;
      }
      // The results are dropped: the conversions only have to cope with whichever type earlier
      // steps left.
      case 8: {
        Json::Value& root = p.Root();
        (void)TavrinBoard::JsonAsString(root);
        (void)TavrinBoard::JsonAsInt(root);
        (void)TavrinBoard::JsonAsBool(root);
        (void)TavrinBoard::JsonAsUInt(root);
        if (Json::Value* member = TavrinBoard::JsonMember(root, key.c_str())) {
          (void)TavrinBoard::JsonAsString(*member);
          (void)TavrinBoard::JsonAsUInt(*member);
        }
        break;
      }
      default: {
        Parameter copy = p;  // shares the value
        // Covers null too: the object made by writing through the copy must show up in p.
        if (Keyed(copy)) {
          copy.Set(key, "shared");
          FUZZ_CHECK(p.GetString(key) == "shared", "copies do not share");
        }
        break;
      }
    }
  }
  return 0;
}
