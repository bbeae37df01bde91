# Sourced by scripts/demo and tests/support/with-test-trust: a private mount namespace whose
# hosts file and CA bundle are bound over the machine's, and the CA and server certificate to
# trust there. Nothing here touches the machine's own files.

# Runs COMMAND... in place of this process in a new mount namespace. NAME prefixes the error.
# Our mounts must never reach the machine's namespace. Making them private fails in a chroot,
# whose root is no mount point; there, with no shared mount to leak through, the copy of the
# namespace is private already.
trust_exec_in_private_namespace() {
  local name=$1
  shift
  local as_root=()
  [ "$(id -u)" -eq 0 ] || as_root=(--map-root-user)
  local propagation=private
  if ! unshare --mount "${as_root[@]}" --propagation private true 2>/dev/null; then
    if grep -q ' shared:' /proc/self/mountinfo; then
      echo "$name: cannot make a private mount namespace here" >&2
      exit 1
    fi
    propagation=unchanged
  fi
  exec unshare --mount "${as_root[@]}" --propagation "$propagation" -- "$@"
}

# Runs an openssl command; its chatter is shown only when it fails.
trust_openssl() {
  local said status=0
  said=$(openssl "$@" 2>&1) || status=$?
  [ "$status" -eq 0 ] || printf 'openssl %s failed (%s):\n%s\n' "$1" "$status" "$said" >&2
  return "$status"
}

# An RSA CA in DIR/ca.key and DIR/ca.crt: trust_make_ca DIR SUBJECT DAYS
# Its signatures are RSA rather than ECDSA for wine: wine 8's certificate check joins an ECDSA
# signature's r and s without padding them to the curve's size, so about one signature in 128
# (an r or s with a leading zero byte) fails there, and with it every request of that test. An
# RSA signature always has the modulus's length. The server keeps its P-256 key: its handshake
# signatures are checked by wine's TLS library, which has no such fault.
trust_make_ca() {
  trust_openssl req -x509 -newkey rsa:2048 -nodes -days "$3" \
    -subj "$2" -keyout "$1/ca.key" -out "$1/ca.crt" \
    -addext "basicConstraints=critical,CA:TRUE" -addext "keyUsage=critical,keyCertSign,cRLSign"
}

# A server certificate of that CA in DIR/server.key and DIR/server.crt:
# trust_make_server_cert DIR SUBJECT DAYS SUBJECT_ALT_NAMES
trust_make_server_cert() {
  trust_openssl req -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes \
    -subj "$2" -keyout "$1/server.key" -out "$1/server.csr"
  trust_openssl x509 -req -in "$1/server.csr" -CA "$1/ca.crt" -CAkey "$1/ca.key" \
    -CAcreateserial -days "$3" -out "$1/server.crt" \
    -extfile <(printf 'subjectAltName=%s\nbasicConstraints=CA:FALSE\nextendedKeyUsage=serverAuth\n' "$4")
}

# Inside the namespace: trust_bind HOSTS_FILE CA_BUNDLE
trust_bind() {
  mount --bind "$2" /etc/ssl/certs/ca-certificates.crt
  mount --bind "$1" /etc/hosts
}
