"""The RADIUS server of the WAN host: FreeRADIUS with a configuration of the
sandbox's own (clients on the WAN segment with the sandbox's secret, a users
file that `sim/sandbox user` extends, accounting written to a detail file)."""
import os

CONFIG = """prefix = /usr
exec_prefix = /usr
sysconfdir = /etc
localstatedir = /var
sbindir = /usr/sbin
datarootdir = /usr/share
dictdir = /usr/share/freeradius
libdir = /usr/lib/freeradius
raddbdir = {dir}
confdir = {dir}
logdir = {dir}
run_dir = {dir}
radacctdir = {dir}
db_dir = {dir}
name = freeradius
pidfile = {dir}/radiusd.pid
max_request_time = 30
cleanup_delay = 2
max_requests = 4096
hostname_lookups = no

log {{
	destination = files
	file = {dir}/radius.log
	auth = yes
	auth_badpass = yes
}}

security {{
	allow_core_dumps = no
	max_attributes = 200
	reject_delay = 0
	status_server = yes
}}

thread pool {{
	start_servers = 2
	max_servers = 8
	min_spare_servers = 1
	max_spare_servers = 4
	max_requests_per_server = 0
}}

client wan {{
	ipaddr = 192.0.2.0/24
	secret = {secret}
	require_message_authenticator = no
}}

modules {{
	files {{
		filename = {dir}/users
		acctusersfile = {dir}/acct_users
	}}
	pap {{
	}}
	chap {{
	}}
	detail {{
		filename = {dir}/detail
		permissions = 0644
		header = "%t"
	}}
}}

server default {{
	listen {{
		type = auth
		ipaddr = 192.0.2.1
		port = 1812
	}}

	listen {{
		type = acct
		ipaddr = 192.0.2.1
		port = 1813
	}}

	authorize {{
		files
		chap
		pap
	}}

	authenticate {{
		Auth-Type PAP {{
			pap
		}}
		Auth-Type CHAP {{
			chap
		}}
	}}

	preacct {{
	}}

	accounting {{
		detail
	}}

	post-auth {{
	}}
}}
"""


def quote(value):
    return '"%s"' % value.replace("\\", "\\\\").replace('"', '\\"')


def user_entry(name, password, attributes):
    """One users-file entry; reply attributes are given as NAME=VALUE (or
    NAME:=VALUE) and written as the server's reply items."""
    lines = ["%s Cleartext-Password := %s" % (quote(name), quote(password))]
    replies = []
    for attribute in attributes:
        key, value = attribute.split("=", 1)
        op = ":=" if key.endswith(":") else "="
        key = key.rstrip(":")
        replies.append("\t%s %s %s" % (key, op, value if value.isdigit() else quote(value)))
    return "\n".join(lines + [",\n".join(replies)] if replies else lines) + "\n\n"


def write_config(directory, secret):
    os.makedirs(directory, exist_ok=True)
    with open(os.path.join(directory, "radiusd.conf"), "w") as f:
        f.write(CONFIG.format(dir=directory, secret=secret))
    for name in ("users", "acct_users", "detail"):
        open(os.path.join(directory, name), "a").close()


def add_user(directory, name, password, attributes):
    with open(os.path.join(directory, "users"), "a") as f:
        f.write(user_entry(name, password, attributes))


def server_argv(directory):
    # -f: stay in the foreground so the sandbox keeps its pid.
    return ["freeradius", "-f", "-d", directory, "-n", "radiusd", "-l", os.path.join(directory, "radius.log")]
