#include "shell/json_text.hpp"

namespace shell {
namespace {

// The library's own DOM builder, stopped at the first container past the limit.
class BoundedDomParser : public nlohmann::detail::json_sax_dom_parser<Json> {
 public:
  explicit BoundedDomParser(Json& root) : json_sax_dom_parser(root, false) {}

  bool start_object(std::size_t n) { return enter() && json_sax_dom_parser::start_object(n); }
  bool start_array(std::size_t n) { return enter() && json_sax_dom_parser::start_array(n); }
  bool end_object() {
    --depth_;
    return json_sax_dom_parser::end_object();
  }
  bool end_array() {
    --depth_;
    return json_sax_dom_parser::end_array();
  }
  bool too_deep = false;

 private:
  bool enter() {
    if (++depth_ <= kMaxJsonDepth) return true;
    too_deep = true;
    return false;
  }
  std::size_t depth_ = 0;
};

}  // namespace

JsonText read_json_text(std::string_view text) {
  Json root;
  BoundedDomParser parser(root);
  const bool ok = Json::sax_parse(text, &parser, nlohmann::detail::input_format_t::json, true);
  if (ok && !parser.is_errored()) return {std::move(root), {}, false};
  if (parser.too_deep) return {std::nullopt, "nested deeper than " + std::to_string(kMaxJsonDepth) + " levels", true};
  return {std::nullopt, "not JSON", false};
}

}  // namespace shell
