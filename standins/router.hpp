#pragma once

#include "common.hpp"

#include <httplib.h>

#include <functional>
#include <optional>
#include <regex>
#include <string>
#include <vector>

namespace standins {

struct Call {
  const httplib::Request& req;
  httplib::Response& res;
  std::smatch match;
};

using Handler = std::function<void(Call&)>;

// Method and whole-path regex routes; the stand-ins route themselves so that
// logging, scripting and CORS see every request before any handler does.
class Router {
 public:
  void add(const std::string& method, const std::string& pattern, Handler handler);
  // Runs the first matching route; HttpError thrown by it becomes the answer.
  void dispatch(const httplib::Request& req, httplib::Response& res) const;

 private:
  struct Route {
    std::string method;
    std::regex pattern;
    Handler handler;
  };
  std::vector<Route> routes_;
};

void reply(httplib::Response& res, int status, const json& body);
void reply_html(httplib::Response& res, const std::string& html);

// The token of an `Authorization: Bearer …` header; nullopt when there is none
// or it is not a bearer header.
std::optional<std::string> bearer_token(const httplib::Request& req);

}  // namespace standins
