#!/usr/bin/env bash
# Makes a test CA and a server credential signed by it:
#   OUT/ca.pem      the CA certificate (the client's trust anchor)
#   OUT/ca.key      the CA's private key, mode 0600, for signing further test certificates
#   OUT/server.pem  the server certificate (SAN IP:127.0.0.1, DNS:localhost) followed by its unencrypted key, mode 0600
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

openssl genpkey -quiet "${keyopts[@]}" -out "$work/server.key"
openssl req -new -key "$work/server.key" -subj "/O=Belcade Test/CN=belcade test server" -out "$work/server.csr"
# The key identifiers are asked for: the openssl command of OpenSSL 4.0 no longer adds them of itself, and without them
# a verifier looks for the issuer by its name alone, which another CA may share.
cat > "$work/server.ext" <<'EXT'
basicConstraints=critical,CA:FALSE
keyUsage=critical,digitalSignature,keyEncipherment
extendedKeyUsage=serverAuth
subjectAltName=IP:127.0.0.1,DNS:localhost
subjectKeyIdentifier=hash
authorityKeyIdentifier=keyid:always
EXT
# x509 -req reports on standard error that the request's signature holds: its words are shown only when it fails.
if ! log=$(openssl x509 -req -in "$work/server.csr" -CA "$work/ca.pem" -CAkey "$out/ca.key" \
             -set_serial "0x$(openssl rand -hex 16)" -sha256 -days 825 -extfile "$work/server.ext" \
             -out "$work/server.crt" 2>&1); then
  printf '%s\n' "$log" >&2
  exit 1
fi

cat "$work/server.crt" "$work/server.key" > "$work/server.pem"
chmod 0600 "$work/server.pem" "$out/ca.key"
chmod 0644 "$work/ca.pem"
mv -f "$work/server.pem" "$out/server.pem"
mv -f "$work/ca.pem" "$out/ca.pem"
