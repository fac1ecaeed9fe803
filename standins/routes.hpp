#pragma once

#include "router.hpp"
#include "state.hpp"

namespace standins {

// Each adds one service's routes; handlers run with State::mu held.
void add_account_routes(Router& router, State& state);
void add_session_routes(Router& router, State& state);
void add_data_routes(Router& router, State& state);
void add_provider_routes(Router& router, State& state);
void add_control_routes(Router& router, State& state);

}  // namespace standins
