// A JSON value for the boot story's report: ordered objects, lists, numbers and strings, written
// readably (a short list or object on one line). A value marked volatile (a host or allocation
// address, a measured cost) is left out of the stable form that the golden file holds.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace story {

class Json {
 public:
  enum class Kind : uint8_t { kNull, kBool, kNumber, kString, kArray, kObject };

  Json() = default;
  static Json Number(uint64_t value);
  static Json String(std::string text);
  static Json Bool(bool value);
  static Json Array();
  static Json Object();

  // Marks the value as one that changes with allocations, image layout or cost: left out of the
  // stable form.
  Json &Volatile();
  bool is_volatile() const { return volatile_; }
  Kind kind() const { return kind_; }

  // Lists: appends. Objects: sets `key` (replacing a member of that name, keeping its place).
  Json &Add(Json value);
  Json &Set(const std::string &key, Json value);
  // The member named `key` of an object, nullptr when there is none.
  Json *Find(const std::string &key);
  const std::vector<std::pair<std::string, Json>> &members() const { return members_; }
  const std::vector<Json> &items() const { return items_; }
  uint64_t number() const { return number_; }
  const std::string &text() const { return text_; }

  // `stable` leaves out volatile values.
  std::string Write(bool stable, int indent = 0) const;

 private:
  std::string Compact(bool stable) const;
  bool PacksItems(bool stable) const;

  Kind kind_ = Kind::kNull;
  bool volatile_ = false;
  uint64_t number_ = 0;
  std::string text_;
  std::vector<Json> items_;
  std::vector<std::pair<std::string, Json>> members_;
};

// A JSON string literal, escaped.
std::string JsonQuote(const std::string &text);

}  // namespace story
