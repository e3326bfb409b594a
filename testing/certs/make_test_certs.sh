#!/usr/bin/env bash
# Makes the test certificates in OUTDIR with the openssl command line:
#   ca.key ca.pem                 the test CA
#   store.key store.pem           store certificate "ZEL COMERCIO LTDA:11222333000181",
#                                 CNPJ under OID 2.16.76.1.3.3 in subjectAltName
#   store.pfx                     PFX, modern encryption (AES-256, SHA-256 MAC)
#   store-legacy.pfx              PFX, legacy encryption (RC2/3DES, SHA-1 MAC)
#   expired.pem expired.pfx       the same subject, validity over
#   server.key server.pem         TLS server certificate for 127.0.0.1 / localhost
#   other-ca.pem other-server.key other-server.pem   a server certificate from another CA
# Every PFX has the password in PASSWORD (default "1234").
set -euo pipefail
out=${1:?usage: make_test_certs.sh OUTDIR}
pass=${PASSWORD:-1234}
cnpj=${CNPJ:-11222333000181}
name=${STORE_NAME:-ZEL COMERCIO LTDA}
mkdir -p "$out"
cd "$out"
out=$PWD
export OPENSSL_CONF=/dev/null

openssl req -x509 -newkey rsa:2048 -nodes -keyout ca.key -out ca.pem -days 3650 \
  -subj "/C=BR/O=ICP-Brasil Teste/CN=AC ZEL TESTE" \
  -addext "basicConstraints=critical,CA:TRUE" -addext "keyUsage=critical,keyCertSign,cRLSign" 2>/dev/null

# subjectAltName otherName entries the ICP-Brasil way: the CNPJ of the
# company (2.16.76.1.3.3) and the responsible person's data (2.16.76.1.3.4).
cat > store.ext <<EXT
basicConstraints=CA:FALSE
keyUsage=critical,digitalSignature,nonRepudiation,keyEncipherment
extendedKeyUsage=clientAuth,emailProtection
subjectAltName=otherName:2.16.76.1.3.4;OCTETSTRING:01011980123456789010000000000000000000000000000SSPSP,otherName:2.16.76.1.3.3;OCTETSTRING:${cnpj}
EXT
openssl req -newkey rsa:2048 -nodes -keyout store.key -out store.csr \
  -subj "/C=BR/O=ICP-Brasil/OU=Teste/CN=${name}:${cnpj}" 2>/dev/null
openssl x509 -req -in store.csr -CA ca.pem -CAkey ca.key -CAcreateserial -out store.pem \
  -days 730 -extfile store.ext 2>/dev/null
openssl pkcs12 -export -inkey store.key -in store.pem -certfile ca.pem -out store.pfx \
  -passout "pass:$pass" -keypbe AES-256-CBC -certpbe AES-256-CBC -macalg sha256
openssl pkcs12 -export -legacy -inkey store.key -in store.pem -certfile ca.pem -out store-legacy.pfx \
  -passout "pass:$pass" 2>/dev/null || \
openssl pkcs12 -export -inkey store.key -in store.pem -certfile ca.pem -out store-legacy.pfx \
  -passout "pass:$pass" -keypbe PBE-SHA1-3DES -certpbe PBE-SHA1-RC2-40 -macalg sha1

# Expired: valid from two years ago to one year ago, signed by a
# config-less CA run (openssl x509 of this version cannot set past dates).
{
  mkdir -p expired-ca/newcerts && touch expired-ca/index.txt && echo 1000 > expired-ca/serial
  cat > expired-ca/ca.cnf <<CNF
[ca]
default_ca=d
[d]
dir=$out/expired-ca
database=\$dir/index.txt
new_certs_dir=\$dir/newcerts
serial=\$dir/serial
default_md=sha256
policy=p
copy_extensions=none
[p]
commonName=supplied
CNF
  openssl ca -batch -config expired-ca/ca.cnf -cert ca.pem -keyfile ca.key -in store.csr -out expired.pem \
    -startdate "$(date -u -d '2 years ago' +%Y%m%d%H%M%SZ)" -enddate "$(date -u -d '1 year ago' +%Y%m%d%H%M%SZ)" \
    -extfile store.ext -notext 2>/dev/null
}
openssl pkcs12 -export -inkey store.key -in expired.pem -certfile ca.pem -out expired.pfx \
  -passout "pass:$pass" -keypbe AES-256-CBC -certpbe AES-256-CBC -macalg sha256

# TLS server certificate for the doubles on loopback.
openssl req -newkey rsa:2048 -nodes -keyout server.key -out server.csr -subj "/CN=localhost" 2>/dev/null
printf 'subjectAltName=DNS:localhost,IP:127.0.0.1\nextendedKeyUsage=serverAuth\n' > server.ext
openssl x509 -req -in server.csr -CA ca.pem -CAkey ca.key -CAcreateserial -out server.pem -days 730 \
  -extfile server.ext 2>/dev/null

# A server certificate from a CA the clients do not trust.
openssl req -x509 -newkey rsa:2048 -nodes -keyout other-ca.key -out other-ca.pem -days 3650 \
  -subj "/CN=Outra AC" 2>/dev/null
openssl req -newkey rsa:2048 -nodes -keyout other-server.key -out other-server.csr -subj "/CN=localhost" 2>/dev/null
openssl x509 -req -in other-server.csr -CA other-ca.pem -CAkey other-ca.key -CAcreateserial \
  -out other-server.pem -days 730 -extfile server.ext 2>/dev/null

rm -rf ./*.csr ./*.srl expired-ca
chmod 600 ./*.key ./*.pfx
echo "test certificates in $out"
