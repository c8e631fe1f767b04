#include "xlsx/part_names.h"

#include <vector>

namespace xlsx::detail {

std::string resolve_target(const std::string& source_part, const std::string& target) {
  std::string base;
  std::string rest = target;
  if (!rest.empty() && rest[0] == '/') {
    rest.erase(0, 1);
  } else {
    const auto slash = source_part.rfind('/');
    if (slash != std::string::npos) base = source_part.substr(0, slash);
  }
  std::vector<std::string> parts;
  auto push_all = [&parts](const std::string& path) {
    std::size_t start = 0;
    while (start <= path.size()) {
      const auto slash = path.find('/', start);
      const std::string piece = path.substr(start, slash == std::string::npos ? std::string::npos : slash - start);
      if (piece == "..") {
        if (!parts.empty()) parts.pop_back();
      } else if (!piece.empty() && piece != ".") {
        parts.push_back(piece);
      }
      if (slash == std::string::npos) break;
      start = slash + 1;
    }
  };
  push_all(base);
  push_all(rest);
  std::string out;
  for (const auto& piece : parts) {
    if (!out.empty()) out += '/';
    out += piece;
  }
  return out;
}

std::string rels_of(const std::string& part) {
  const auto slash = part.rfind('/');
  if (slash == std::string::npos) return "_rels/" + part + ".rels";
  return part.substr(0, slash) + "/_rels/" + part.substr(slash + 1) + ".rels";
}

}  // namespace xlsx::detail
