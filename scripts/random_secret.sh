# Sourced by the scripts that make secrets (not run by itself).
# random_secret [LENGTH]: LENGTH (default 32) characters of [A-Za-z0-9] from
# the OS random source; 48 bytes give 64 Base64 characters, more than enough
# after "/", "+" and "=" are dropped.
random_secret() { head -c 48 /dev/urandom | base64 -w0 | tr -d '/+=' | head -c "${1:-32}"; }
