/*
 * Tries the routes in the order they were added and runs the first that fits both the whole path
 * and the method. An HttpError from a handler becomes the response, while other exceptions pass on
 * to the caller. Without a match the answer is 405 if a pattern fitted the path, otherwise 404.
 */
#include "router.hpp"

namespace standins {

void Router::add(const std::string& method, const std::string& pattern, Handler handler) {
  routes_.push_back({method, std::regex(pattern), std::move(handler)});
}

void Router::dispatch(const httplib::Request& req, httplib::Response& res) const {
  bool path_known = false;
  for (const auto& route : routes_) {
    Call call{req, res, {}};
    // The match points into req.path, so it is valid only as long as the request.
    if (!std::regex_match(req.path, call.match, route.pattern)) continue;
    path_known = true;
    if (route.method != req.method) continue;
    try {
      route.handler(call);
    } catch (const HttpError& e) {
      reply(res, e.status, e.body);
    }
    return;
  }
  if (path_known) {
    reply(res, 405, {{"error", "Method not allowed"}});
  } else {
    reply(res, 404, {{"error", "Not found"}});
  }
}

void reply(httplib::Response& res, int status, const json& body) {
  res.status = status;
  res.set_content(dump_lossy(body), "application/json");
}

void reply_html(httplib::Response& res, const std::string& html) {
  res.status = 200;
  res.set_content(html, "text/html; charset=utf-8");
}

std::optional<std::string> bearer_token(const httplib::Request& req) {
  if (!req.has_header("Authorization")) return std::nullopt;
  const std::string value = req.get_header_value("Authorization");
  const std::string prefix = "Bearer ";
  // The prefix must match exactly, including case and the single space.
  if (value.rfind(prefix, 0) != 0) return std::nullopt;
  return value.substr(prefix.size());
}

}  // namespace standins
