#include "tools/report/story_json.h"

#include <cstdio>

namespace story {

namespace {
// A list or object whose one-line form is at most this long is written on one line.
constexpr size_t kInlineWidth = 150;
// A list whose items are all at most this long (and no objects) is packed several to a line.
constexpr size_t kPackedItemWidth = 24;
}  // namespace

Json Json::Number(uint64_t value) {
  Json json;
  json.kind_ = Kind::kNumber;
  json.number_ = value;
  return json;
}

Json Json::String(std::string text) {
  Json json;
  json.kind_ = Kind::kString;
  json.text_ = std::move(text);
  return json;
}

Json Json::Bool(bool value) {
  Json json;
  json.kind_ = Kind::kBool;
  json.number_ = value;
  return json;
}

Json Json::Array() {
  Json json;
  json.kind_ = Kind::kArray;
  return json;
}

Json Json::Object() {
  Json json;
  json.kind_ = Kind::kObject;
  return json;
}

Json &Json::Volatile() {
  volatile_ = true;
  return *this;
}

Json &Json::Add(Json value) {
  items_.push_back(std::move(value));
  return items_.back();
}

Json &Json::Set(const std::string &key, Json value) {
  if (Json *member = Find(key)) return *member = std::move(value);
  members_.emplace_back(key, std::move(value));
  return members_.back().second;
}

Json *Json::Find(const std::string &key) {
  for (auto &[name, value] : members_) {
    if (name == key) return &value;
  }
  return nullptr;
}

std::string JsonQuote(const std::string &text) {
  std::string out = "\"";
  for (char c : text) {
    if (c == '"' || c == '\\') {
      out += '\\';
      out += c;
    } else if (static_cast<unsigned char>(c) < 0x20) {
      char escaped[8];
      std::snprintf(escaped, sizeof escaped, "\\u%04x", c);
      out += escaped;
    } else {
      out += c;
    }
  }
  return out + "\"";
}

std::string Json::Compact(bool stable) const {
  switch (kind_) {
    case Kind::kNull:
      return "null";
    case Kind::kBool:
      return number_ ? "true" : "false";
    case Kind::kNumber:
      return std::to_string(number_);
    case Kind::kString:
      return JsonQuote(text_);
    case Kind::kArray: {
      std::string out = "[";
      for (const Json &item : items_) {
        if (stable && item.volatile_) continue;
        out += (out.size() > 1 ? ", " : "") + item.Compact(stable);
      }
      return out + "]";
    }
    case Kind::kObject: {
      std::string out = "{";
      for (const auto &[name, value] : members_) {
        if (stable && value.volatile_) continue;
        out += (out.size() > 1 ? ", " : "") + JsonQuote(name) + ": " + value.Compact(stable);
      }
      return out + "}";
    }
  }
  return "null";
}

bool Json::PacksItems(bool stable) const {
  for (const Json &item : items_) {
    if (item.kind_ == Kind::kObject || item.Compact(stable).size() > kPackedItemWidth) return false;
  }
  return true;
}

std::string Json::Write(bool stable, int indent) const {
  const std::string compact = Compact(stable);
  if ((kind_ != Kind::kArray && kind_ != Kind::kObject) || compact.size() + indent <= kInlineWidth)
    return compact;
  const std::string inner(indent + 2, ' ');
  std::string out = kind_ == Kind::kArray ? "[\n" : "{\n";
  bool first = true;
  auto separate = [&] {
    out += first ? inner : ",\n" + inner;
    first = false;
  };
  if (kind_ == Kind::kArray && PacksItems(stable)) {
    // Short items (numbers, byte lists) fill lines instead of taking one each.
    std::string line;
    for (const Json &item : items_) {
      if (stable && item.volatile_) continue;
      const std::string text = item.Compact(stable);
      if (!line.empty() && indent + 2 + line.size() + 2 + text.size() > kInlineWidth) {
        separate();
        out += line;
        line.clear();
      }
      line += (line.empty() ? "" : ", ") + text;
    }
    if (!line.empty()) {
      separate();
      out += line;
    }
  } else if (kind_ == Kind::kArray) {
    for (const Json &item : items_) {
      if (stable && item.volatile_) continue;
      separate();
      out += item.Write(stable, indent + 2);
    }
  } else {
    for (const auto &[name, value] : members_) {
      if (stable && value.volatile_) continue;
      separate();
      out += JsonQuote(name) + ": " + value.Write(stable, indent + 2);
    }
  }
  return out + "\n" + std::string(indent, ' ') + (kind_ == Kind::kArray ? "]" : "}");
}

}  // namespace story
