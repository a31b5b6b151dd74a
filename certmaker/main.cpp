// belcade-certs: writes a test PKI into a folder (a CA's certificate, a server's and a client's certificate each with
// its key) and prints the path of each file written.

#include "arguments.h"
#include "checks.h"
#include "exchange.h"
#include "issuing.h"
#include "library_search.h"
#include "report.h"
#include "run_record.h"
#include "staged_files.h"
#include "standard_streams.h"
#include "test_pki.h"

#include <algorithm>
#include <vector>

int main(int argc, char** argv) {
    hold_standard_streams();
    require_safe_library_search();
    // A request for the usage or the version ends the process inside this call, as does a refused
    // command line, so what follows runs only when there is a PKI to write.
    const Options options = handle_arguments(argc, argv, Program::belcade_certs);
    require_tls_library(kExitPkiLibrary);

    require_folder(options.folder);
    std::vector<const char*> names{kTrustAnchorFile, kServerCredentialFile, kClientCredentialFile};
    if (options.keep_ca_key) {
        names.push_back(kCaKeyFile);
    }
    // Every name is checked before the first key is made, so a run that would be refused for an
    // existing file costs no key generation and replaces nothing.
    for (const char* name : names) {
        require_free_name(options.folder, name, options.force);
    }

    EVP_PKEY* ca_key = require_new_key(options.key);
    // The larger of the two lifetimes is used, so a long --days stretches the CA's certificate too
    // and the leaves don't outlast their issuer by days.
    const Issuer ca{require_ca_certificate(ca_key, std::max(kCaDays, options.days)), ca_key};
    EVP_PKEY* server_key = require_new_key(options.key);
    X509* server = require_server_certificate(server_key, ca, options.days, options.names);
    EVP_PKEY* client_key = require_new_key(options.key);
    X509* client = require_client_certificate(client_key, ca, options.days);

    // The certificate comes before its key in each credential file; true marks the files that hold
    // a private key.
    std::vector<OutputFile> files{
        {kTrustAnchorFile, require_pem(ca.certificate), false},
        {kServerCredentialFile, require_pem(server) + require_pem(server_key), true},
        {kClientCredentialFile, require_pem(client) + require_pem(client_key), true},
    };
    // Without this file the CA's key exists only in this process, and nothing more can be signed
    // with it after the run.
    if (options.keep_ca_key) {
        files.push_back({kCaKeyFile, require_pem(ca_key), true});
    }
    write_files(options.folder, files);

    X509_free(client);
    EVP_PKEY_free(client_key);
    X509_free(server);
    EVP_PKEY_free(server_key);
    X509_free(ca.certificate);
    EVP_PKEY_free(ca_key);
    finish_run(0);
}
