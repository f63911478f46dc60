#include "archive/json_text.h"

namespace tessaloom {
namespace {

std::string unescape_token(std::string_view token) {
  std::string out;
  out.reserve(token.size());
  for (std::size_t i = 0; i < token.size(); ++i) {
    if (token[i] == '~' && i + 1 < token.size() && (token[i + 1] == '0' || token[i + 1] == '1')) {
      out.push_back(token[i + 1] == '0' ? '~' : '/');
      ++i;
    } else {
      out.push_back(token[i]);
    }
  }
  return out;
}

std::optional<std::size_t> array_index(const std::string& token) {
  if (token.empty() || token.size() > 19) return std::nullopt;
  if (token.size() > 1 && token[0] == '0') return std::nullopt;
  std::size_t index = 0;
  for (char c : token) {
    if (c < '0' || c > '9') return std::nullopt;
    index = index * 10 + static_cast<std::size_t>(c - '0');
  }
  return index;
}

}  // namespace

const nlohmann::json* json_pointer_find(const nlohmann::json& value, std::string_view pointer) {
  const nlohmann::json* current = &value;
  if (pointer.empty()) return current;
  if (pointer.front() != '/') return nullptr;
  pointer.remove_prefix(1);
  while (true) {
    const auto slash = pointer.find('/');
    const std::string token = unescape_token(pointer.substr(0, slash));
    if (current->is_object()) {
      const auto found = current->find(token);
      if (found == current->end()) return nullptr;
      current = &*found;
    } else if (current->is_array()) {
      const auto index = array_index(token);
      if (!index || *index >= current->size()) return nullptr;
      current = &(*current)[*index];
    } else {
      return nullptr;
    }
    if (slash == std::string_view::npos) return current;
    pointer.remove_prefix(slash + 1);
  }
}

std::optional<std::string> json_pointer_text(const nlohmann::json& value, std::string_view pointer) {
  const nlohmann::json* found = json_pointer_find(value, pointer);
  if (!found) return std::nullopt;
  if (found->is_number()) return found->dump();
  if (found->is_string() && !found->get_ref<const std::string&>().empty()) return found->get<std::string>();
  return std::nullopt;
}

std::optional<std::int64_t> json_integer(const nlohmann::json* value) {
  if (!value) return std::nullopt;
  if (value->is_number_integer() && !value->is_number_unsigned()) return value->get<std::int64_t>();
  if (value->is_number_unsigned()) {
    const auto u = value->get<std::uint64_t>();
    if (u <= static_cast<std::uint64_t>(INT64_MAX)) return static_cast<std::int64_t>(u);
  }
  return std::nullopt;
}

std::int64_t json_integer_or_zero(const nlohmann::json& value, std::string_view pointer) {
  return json_integer(json_pointer_find(value, pointer)).value_or(0);
}

std::string json_text(const nlohmann::json& value) {
  return value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

}  // namespace tessaloom
