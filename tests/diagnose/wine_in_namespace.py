# SPDX-License-Identifier: Apache-2.0
"""quorvel-check.exe under Wine inside one network namespace.

Wine makes its sockets in its wineserver, and winedevice.exe (started by the
first Wine process) reads the routing table: so neither may be left over from
another namespace. Each case stops whatever server the prefix had, starts a
fresh one inside the PC's namespace and one Wine process there, so that
Wine's start-up is not part of the run being checked, and stops it all again
when the case ends. A stop signal reaches the program as the console event
it stands for. The prefix is the test's own: a prefix is about 700 MB,
too much to copy for every case, and nothing in it carries from one case to
the next that a check reads.
"""
import os
import shutil
import signal
import subprocess

START_LIMIT = 120
# Cases whose facts Windows or Wine cannot give, each with the reason.
NOT_UNDER_WINE = {
    "host_firewall_refuses": "Wine's sockets are made by a wineserver started before the rule; "
                             "the test wine_firewall starts one under it",
    # With no router and no gateway, only the adapter's kind tells a tunnel:
    # Windows gives Wintun, PPP and tunnel adapters kinds of their own, Wine 8
    # gives a Linux tun device none of them.
    "vpn_full_tunnel": "Wine gives a tun device none of the adapter kinds of Windows' VPN "
                       "adapters, and with no router and no default gateway nothing else tells "
                       "a VPN",
    # Wine's GetAdaptersAddresses gives every address the suffix origin DHCP
    # (its nsiproxy), never Windows' random one: no address is temporary
    # there, so the Windows program checks the address it sends from, alone
    # and unlabelled, and cannot tell the stable one apart.
    **{name: "Wine marks no IPv6 address temporary (every suffix origin is DHCP), so the "
             "stable address cannot be told apart there"
       for name in ("ipv6_privacy_addresses_the_stable_one_allowed",
                    "ipv6_privacy_addresses_pinhole_for_the_stable_one")},
    # Wine 8 lists no IPv6 route at all: GetIpForwardTable2(AF_INET6) gives
    # none, GetAdaptersAddresses no IPv6 gateway, and GetBestRoute2 is not
    # supported. With no IPv6 gateway to ask there is no PCP server for the
    # pinhole; Windows itself lists the route.
    "ipv6_pinhole_over_pcp": "Wine lists no IPv6 route (GetIpForwardTable2 gives none for "
                             "IPv6), so no IPv6 gateway is found to ask for the PCP pinhole",
}
# The console event each stop signal stands for: Wine turns a terminal's
# Ctrl-C (SIGINT) into the console's Ctrl-C itself, but ends a program on
# SIGHUP or SIGTERM without an event.
CONSOLE_EVENTS = {signal.SIGHUP: "close", signal.SIGTERM: "shutdown"}


class WineInNamespace:
    def __init__(self, wine_run, prefix, send_console_event, program):
        self.wine_run = wine_run
        self.prefix = prefix
        self.send_console_event = send_console_event
        self.program = program
        self.environment = dict(os.environ, WINEPREFIX=prefix)
        self.namespace = None

    @staticmethod
    def skip_reason():
        for tool in ("wine", "wineserver"):
            if not shutil.which(tool):
                return f"{tool} is not installed (scripts/install-deps.sh installs it)"
        return None

    @staticmethod
    def cannot_run(case):
        return NOT_UNDER_WINE.get(case["name"])

    def _server(self, *arguments, namespace=()):
        subprocess.run([*namespace, "wineserver", *arguments], env=self.environment,
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                       timeout=START_LIMIT, check=False)

    def _stop_server(self):
        self._server("-k")
        self._server("-w")

    def prepare(self):
        """Makes the prefix on first use, outside any namespace, and stops
        the server that making it started."""
        result = subprocess.run([self.wine_run, self.prefix, self.program, "--version"],
                                capture_output=True, text=True, timeout=START_LIMIT)
        self._stop_server()
        if result.returncode != 0:
            raise RuntimeError(f"Wine could not run {self.program} (exit {result.returncode}):\n"
                               f"{result.stdout}{result.stderr}")

    def start(self, namespace):
        """Starts the wineserver inside NAMESPACE (a name for ip netns exec)
        and returns the command that runs quorvel-check.exe there."""
        self._stop_server()
        self.namespace = namespace
        inside = ("ip", "netns", "exec", namespace)
        # Persistent, so that it stays between the case's runs.
        self._server("-p", namespace=inside)
        command = [self.wine_run, self.prefix, self.program]
        subprocess.run([*inside, *command, "--version"], env=self.environment,
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                       timeout=START_LIMIT, check=True)
        return command

    def stop_request(self, process, number):
        """Asks PROCESS, quorvel-check.exe started in the namespace, to stop
        as signal NUMBER asks the Linux program."""
        if number not in CONSOLE_EVENTS:
            process.send_signal(number)
            return
        subprocess.run(["ip", "netns", "exec", self.namespace, self.wine_run, self.prefix,
                        self.send_console_event, CONSOLE_EVENTS[number],
                        os.path.basename(self.program)],
                       env=self.environment, capture_output=True, timeout=START_LIMIT, check=True)

    def stop(self):
        if self.namespace:
            self._stop_server()
            self.namespace = None
