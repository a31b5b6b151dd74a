#pragma once
// The check forms: each ends the run through finish_run, as its step's failure, when its check fails; the presence,
// socket and read checks return what they checked when it passes. A step is named by its call. A library call that
// fails without queuing an error is named in a line of its own, as
// "<call>: failed, and the TLS library gave no reason", so that no failure ends the process unexplained.

#include "exchange.h"
#include "run_record.h"

#include <openssl/ssl.h>

// Prints the library's queued errors to standard error.
void report_library_errors();

// Prints the library's queued errors to standard error, or, when it queued none, the line that names the call.
void report_library_failure(const char* call);

// Prints the socket layer's report for the failed call to standard error, prefixed with the call's name.
void report_socket_error(const char* call);

// Presence check: returns the object when it is not null; otherwise reports the call's failure and exits with status.
template <typename T>
T* require_present(T* object, const char* call, int status = kExitPresence) {
    if (object == nullptr) {
        report_library_failure(call);
        fail_step(call, status);
    }
    return object;
}

// Socket check: returns the result unless it is -1; otherwise reports the failed call and exits with status 1.
template <typename T>
T require_socket(T result, const char* call) {
    if (result == static_cast<T>(-1)) {
        report_socket_error(call);
        fail_step(call, kExitSocket);
    }
    return result;
}

// Credential-file check: passes a path that names a regular file, and one that names nothing (or that cannot be looked
// up) after writing "<path> (from <working directory>): <reason>" to standard error, its refusal left to the library's
// load; a path that names something else (a FIFO, a directory, a device) gets the same line with the reason "not a
// regular file" and exits with status at once, as a failure of the call that would load it, before anything opens it
// and perhaps waits.
void require_regular_if_exists(const char* path, const char* call, int status);

// Credential-file check for a file that an option asks for: passes a path that names a regular file; otherwise writes
// "<path> (from <working directory>): <reason>" ("not a regular file", or why it cannot be looked up) to standard
// error and exits with status, as a failure of the call that would load it.
void require_regular_file(const char* path, const char* call, int status);

// Credential-part check: passes a positive result of the call that loads a part of the credential file; otherwise
// writes "<path> (from <working directory>): <reason>" and then the call's failure to standard error and exits with
// status.
void require_credential_part(int result, const char* call, const char* path, const char* reason, int status);

// Library-call check: passes a positive result; otherwise reports the call's failure and exits with status.
void require_library_success(int result, const char* call, int status);

// Trust-anchor check: loads the file's certificates as the context's trust anchors, the file first checked as
// require_regular_if_exists checks it; a load that fails is reported as the library check reports it, with status 3.
void require_trust_anchor(SSL_CTX* context, const char* path);

// Start-up check: starts the TLS library with its error strings and configuration, its clean-up left to the process
// end; when it cannot start, prints the library's errors ("OPENSSL_init_ssl: the TLS library could not start" when it
// queued none) and exits with status.
void require_tls_library(int status);

// Key check: passes a non-zero result of SSL_CTX_check_private_key. Otherwise, when the library reports that the key
// does not match the certificate, prints "Private key does not match the certificate public key" alone, and when the
// check failed for another reason, the call's failure; either way it exits with status 5.
void require_matching_key(int result);

// Client key check: passes a non-zero result of SSL_CTX_check_private_key. Otherwise writes "<path> (from <working
// directory>): the private key does not match the certificate public key", followed by the library's errors when the
// check failed for another reason than a key that is not the certificate's, and exits with status 8.
void require_matching_client_key(int result, const char* path);

// TLS check for the handshake and the write: passes a positive result; otherwise reports why, shuts the sending side so
// that the library's alert reaches the peer, and exits with status 2.
void require_tls(const SSL* ssl, int result, const char* call);

// TLS check for the read: returns the byte count, or 0 after a close alert; otherwise reports why, shuts the sending
// side so that the library's alert reaches the peer, and exits with status 2.
int require_tls_read(const SSL* ssl, int result);
