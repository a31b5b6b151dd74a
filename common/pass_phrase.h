#pragma once
// The pass phrase of an encrypted key: asked for by the library's own prompt, which reads the terminal (the console on
// Windows) where there is one and standard input otherwise; under a time limit that prompt waits no longer than it.

#include "time_limit.h"

#include <openssl/ssl.h>

// Under a limit, has the library's prompt for the context's keys wait no longer than the limit: past it the terminal's
// echo is given back, the prompt's line ended, "pass phrase: timed out after <limit> s" written to standard error and
// the process ended with status 4. Without a limit leaves the prompt as the library has it.
void limit_pass_phrase_prompt(SSL_CTX* context, TimeLimit limit);
