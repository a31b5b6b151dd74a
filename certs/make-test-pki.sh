#!/usr/bin/env bash
# Makes a test CA and a server and a client credential signed by it:
#   OUT/ca.pem      the CA certificate (the client's trust anchor, and the server's for client certificates)
#   OUT/ca.key      the CA's private key, mode 0600, for signing further test certificates
#   OUT/server.pem  the server certificate (SAN IP:127.0.0.1, IP:::1, DNS:localhost) followed by its unencrypted key,
#                   mode 0600
#   OUT/client.pem  a client certificate (extended key usage clientAuth) followed by its unencrypted key, mode 0600
# Usage: make-test-pki.sh OUT [ec|rsa]
set -euo pipefail

out=${1:?usage: make-test-pki.sh OUT [ec|rsa]}
kind=${2:-ec}
case $kind in
  ec) keyopts=(-algorithm EC -pkeyopt ec_paramgen_curve:P-256) ;;
  rsa) keyopts=(-algorithm RSA -pkeyopt rsa_keygen_bits:2048) ;;
  *) echo "make-test-pki.sh: key type must be ec or rsa, not '$kind'" >&2; exit 2 ;;
esac

mkdir -p "$out"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
umask 077

openssl genpkey -quiet "${keyopts[@]}" -out "$out/ca.key"
openssl req -x509 -new -key "$out/ca.key" -sha256 -days 3650 \
  -subj "/O=Belcade Test/CN=Belcade Test CA" \
  -addext "basicConstraints=critical,CA:TRUE" \
  -addext "keyUsage=critical,keyCertSign,cRLSign" \
  -out "$work/ca.pem"

# Certifies a fresh key with our CA as NAME.pem, the certificate followed by the key: certify NAME SUBJECT EXTENSIONS.
# The key identifiers are asked for: the openssl command of OpenSSL 4.0 no longer adds them of itself, and without them
# a verifier looks for the issuer by its name alone, which another CA may share. x509 -req reports on standard error
# that the request's signature holds: its words are shown only when it fails.
certify() {
  openssl genpkey -quiet "${keyopts[@]}" -out "$work/$1.key"
  openssl req -new -key "$work/$1.key" -subj "$2" -out "$work/$1.csr"
  printf '%s\nsubjectKeyIdentifier=hash\nauthorityKeyIdentifier=keyid:always\n' "$3" > "$work/$1.ext"
  if ! log=$(openssl x509 -req -in "$work/$1.csr" -CA "$work/ca.pem" -CAkey "$out/ca.key" \
               -set_serial "0x$(openssl rand -hex 16)" -sha256 -days 825 -extfile "$work/$1.ext" \
               -out "$work/$1.crt" 2>&1); then
    printf '%s\n' "$log" >&2
    exit 1
  fi
  cat "$work/$1.crt" "$work/$1.key" > "$work/$1.pem"
  chmod 0600 "$work/$1.pem"
}
certify server "/O=Belcade Test/CN=belcade test server" \
  "basicConstraints=critical,CA:FALSE
keyUsage=critical,digitalSignature,keyEncipherment
extendedKeyUsage=serverAuth
subjectAltName=IP:127.0.0.1,IP:::1,DNS:localhost"
certify client "/O=Belcade Test/CN=ostrum test client" \
  "basicConstraints=critical,CA:FALSE
keyUsage=critical,digitalSignature
extendedKeyUsage=clientAuth"

chmod 0600 "$out/ca.key"
chmod 0644 "$work/ca.pem"
mv -f "$work/server.pem" "$out/server.pem"
mv -f "$work/client.pem" "$out/client.pem"
mv -f "$work/ca.pem" "$out/ca.pem"
