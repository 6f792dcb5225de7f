# A static file server for the compare scripts: nginx from the nginx-light package, run as the user's own
# process with its own configuration, logs and temporary folders under a private folder, on a free loopback
# port. Source this file, then:
#   nginx_start ROOT WORK   serves ROOT at http://127.0.0.1:$NGINX_PORT/ (WORK holds the configuration)
#   nginx_stop              ends that server (also safe when it never started)

NGINX_PID=""
NGINX_PORT=""

nginx_start() {
  local root="$1" work="$2" nginx
  nginx="$(command -v nginx || true)"
  [ -n "$nginx" ] || nginx=/usr/sbin/nginx
  if [ ! -x "$nginx" ]; then
    echo "nginx is not installed (Debian package nginx-light; scripts/setup installs it)" >&2
    return 2
  fi
  mkdir -p "$work/nginx"
  NGINX_PORT="$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])')"
  # Run as root, nginx would hand its workers to "nobody", who cannot read a private folder.
  local user_line=""
  if [ "$(id -u)" = 0 ]; then user_line="user root;"; fi
  cat > "$work/nginx/nginx.conf" <<CONF
$user_line
daemon off;
worker_processes 4;
pid $work/nginx/nginx.pid;
error_log $work/nginx/error.log warn;
events { worker_connections 1024; }
http {
  access_log off;
  sendfile on;
  tcp_nopush on;
  tcp_nodelay on;
  keepalive_requests 100000;
  keepalive_timeout 60s;
  default_type application/octet-stream;
  client_body_temp_path $work/nginx/body;
  proxy_temp_path $work/nginx/proxy;
  fastcgi_temp_path $work/nginx/fastcgi;
  uwsgi_temp_path $work/nginx/uwsgi;
  scgi_temp_path $work/nginx/scgi;
  server {
    listen 127.0.0.1:$NGINX_PORT;
    root $root;
    location / { try_files \$uri =404; }
  }
}
CONF
  "$nginx" -p "$work/nginx" -c "$work/nginx/nginx.conf" -e "$work/nginx/error.log" &
  NGINX_PID=$!
  local i
  for ((i = 0; i < 200; i++)); do
    if curl -s -o /dev/null --noproxy '*' "http://127.0.0.1:$NGINX_PORT/"; then return 0; fi
    if ! kill -0 "$NGINX_PID" 2>/dev/null; then break; fi
    sleep 0.05
  done
  echo "nginx did not start:" >&2
  cat "$work/nginx/error.log" >&2 || true
  return 1
}

nginx_stop() {
  if [ -n "$NGINX_PID" ]; then
    kill "$NGINX_PID" 2>/dev/null || true
    wait "$NGINX_PID" 2>/dev/null || true
    NGINX_PID=""
  fi
}
