// A verified client that sends one message, reads the reply to the end of the stream and ends without sending anything
// more: no close alert, and none of the error alerts the library sends by default on an end of stream. The server,
// which closed first, is then left with its side of the connection in TIME_WAIT.
// Usage: quiet_close_client CA_FILE HOST:PORT MESSAGE

#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/ssl.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

[[noreturn]] void fail(const char* what) {
    std::fprintf(stderr, "quiet_close_client: %s\n", what);
    ERR_print_errors_fp(stderr);
    std::exit(1);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 4) fail("usage: quiet_close_client CA_FILE HOST:PORT MESSAGE");
    SSL_CTX* context = SSL_CTX_new(TLS_client_method());
    if (context == nullptr || SSL_CTX_load_verify_locations(context, argv[1], nullptr) != 1) fail("trust anchor");
    SSL_CTX_set_verify(context, SSL_VERIFY_PEER, nullptr);
    SSL_CTX_set_options(context, SSL_OP_IGNORE_UNEXPECTED_EOF);
    SSL_CTX_set_quiet_shutdown(context, 1);

    BIO* channel = BIO_new_ssl_connect(context);
    if (channel == nullptr || BIO_set_conn_hostname(channel, argv[2]) != 1) fail("channel");
    if (BIO_do_handshake(channel) != 1) fail("handshake");
    const int length = static_cast<int>(std::strlen(argv[3]));
    if (BIO_write(channel, argv[3], length) != length) fail("write");

    std::string reply;
    char chunk[512];
    int got = 0;
    while ((got = BIO_read(channel, chunk, sizeof chunk)) > 0) reply.append(chunk, static_cast<std::size_t>(got));
    if (got < 0) fail("read");
    std::printf("%s\n", reply.c_str());
    BIO_free_all(channel);
    SSL_CTX_free(context);
    return 0;
}
