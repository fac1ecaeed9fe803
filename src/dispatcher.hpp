// The command dispatcher: the only road from the page to the application's code.
#pragma once

#include "shell/app.hpp"
#include "shell/invoke.hpp"

namespace pw {

// Takes the invocation when its name is a command of the table (answering it at
// once or from a task) and answers true; false leaves it untouched.
bool invoke_handler(shell::App& app, shell::Invocation& inv);

// The commands that take the page's text as it is (shell::Invocation::raw): the
// provider calls, whose transcripts are copied into the request body undecoded.
bool reads_raw_args(std::string_view name);

}  // namespace pw
