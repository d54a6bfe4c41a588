#!/usr/bin/env bash
# The build settings of every build that tests run: loopback addresses only.
echo "-DZARN_BACKEND_URL=http://127.0.0.1:48714/derozediz -DZARN_RESOLVER_URL=https://127.0.0.1:48715/dns-query"
