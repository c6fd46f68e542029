#include "kvl/media/requests/pretty_text.hpp"

namespace kvl::media::requests {

namespace {

void new_line(std::string& out, std::size_t depth) {
  out += '\n';
  out.append(depth * 4, ' ');
}

bool is_closing(char c) { return c == '}' || c == ')' || c == ']'; }

}  // namespace

std::string multi_line_debug_text(std::string_view text) {
  std::string out;
  out.reserve(text.size() * 2);
  std::size_t depth = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '"') {
      // A quoted text, copied as it is up to its unescaped closing quote.
      out += c;
      for (++i; i < text.size(); ++i) {
        out += text[i];
        if (text[i] == '\\' && i + 1 < text.size()) {
          out += text[++i];
        } else if (text[i] == '"') {
          break;
        }
      }
    } else if (c == '{' || c == '(' || c == '[') {
      std::size_t next = i + 1;
      if (c == '{' && next < text.size() && text[next] == ' ') ++next;
      if (next < text.size() && is_closing(text[next])) {
        // Nothing inside: "{}", "()", "[]".
        out += c;
        out += text[next];
        i = next;
        continue;
      }
      out += c;
      new_line(out, ++depth);
      i = next - 1;
    } else if (is_closing(c)) {
      while (!out.empty() && out.back() == ' ') out.pop_back();
      out += ',';
      new_line(out, depth > 0 ? --depth : 0);
      out += c;
    } else if (c == ',' && i + 1 < text.size() && text[i + 1] == ' ') {
      out += ',';
      new_line(out, depth);
      ++i;
    } else {
      out += c;
    }
  }
  return out;
}

}  // namespace kvl::media::requests
