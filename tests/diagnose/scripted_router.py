#!/usr/bin/python3
# SPDX-License-Identifier: Apache-2.0
"""A UPnP router that misbehaves in ways miniupnpd never does. It answers the
SSDP search, then, by MODE:

  plain     answers as a router does, naming its WAN address as external
  stall     accepts the HTTP request for its description and never answers
  garbage   answers every SOAP call with text that is no SOAP reply
  http500   answers every SOAP call with a bare HTTP 500
  notanaddress  names "not-an-address" as its external address
  disabled  lists UDP 8014 to PC_ADDRESS:8014 with NewEnabled 0
  slowadd   takes four seconds over AddPortMapping, then adds it
  err501    answers every SOAP call with a well-formed UPnP error 501
  lateanswer    adds at once on AddPortMapping, answers six seconds later
  silentadd     adds at once on AddPortMapping, never answers it

Its mappings go to STATE_FILE as JSON after every change. Prints "ready" once
it listens. Usage: scripted_router.py MODE LAN_ADDRESS EXTERNAL PC_ADDRESS STATE_FILE
"""
import json
import re
import select
import socket
import struct
import sys
import threading
import time

SSDP_GROUP, SSDP_PORT, HTTP_PORT = "239.255.255.250", 1900, 5000
SERVICE = "urn:schemas-upnp-org:service:WANIPConnection:1"

DESCRIPTION = f"""<?xml version="1.0"?>
<root xmlns="urn:schemas-upnp-org:device-1-0">
<specVersion><major>1</major><minor>0</minor></specVersion>
<device><deviceType>urn:schemas-upnp-org:device:InternetGatewayDevice:1</deviceType>
<friendlyName>scripted</friendlyName><UDN>uuid:51a7c0de-8014-4c4c-9a9a-5c819ed00000</UDN>
<deviceList><device><deviceType>urn:schemas-upnp-org:device:WANDevice:1</deviceType>
<UDN>uuid:51a7c0de-8014-4c4c-9a9a-5c819ed00001</UDN>
<serviceList><service>
<serviceType>urn:schemas-upnp-org:service:WANCommonInterfaceConfig:1</serviceType>
<serviceId>urn:upnp-org:serviceId:WANCommonIFC1</serviceId>
<controlURL>/ctl/CmnIfCfg</controlURL><eventSubURL>/evt/CmnIfCfg</eventSubURL>
<SCPDURL>/WANCfg.xml</SCPDURL></service></serviceList>
<deviceList><device><deviceType>urn:schemas-upnp-org:device:WANConnectionDevice:1</deviceType>
<UDN>uuid:51a7c0de-8014-4c4c-9a9a-5c819ed00002</UDN>
<serviceList><service><serviceType>{SERVICE}</serviceType>
<serviceId>urn:upnp-org:serviceId:WANIPConn1</serviceId>
<controlURL>/ctl/IPConn</controlURL><eventSubURL>/evt/IPConn</eventSubURL>
<SCPDURL>/WANIPCn.xml</SCPDURL></service></serviceList>
</device></deviceList></device></deviceList></device></root>
"""


def soap_reply(action, values):
    fields = "".join(f"<{name}>{value}</{name}>" for name, value in values.items())
    return ('<?xml version="1.0"?><s:Envelope xmlns:s="http://schemas.xmlsoap.org/soap/envelope/" '
            's:encodingStyle="http://schemas.xmlsoap.org/soap/encoding/"><s:Body>'
            f'<u:{action}Response xmlns:u="{SERVICE}">{fields}</u:{action}Response>'
            '</s:Body></s:Envelope>')


def soap_fault(code, text):
    return ('<?xml version="1.0"?><s:Envelope xmlns:s="http://schemas.xmlsoap.org/soap/envelope/">'
            '<s:Body><s:Fault><faultcode>s:Client</faultcode><faultstring>UPnPError</faultstring>'
            '<detail><UPnPError xmlns="urn:schemas-upnp-org:control-1-0">'
            f'<errorCode>{code}</errorCode><errorDescription>{text}</errorDescription>'
            '</UPnPError></detail></s:Fault></s:Body></s:Envelope>')


class Router:
    def __init__(self, mode, external, pc, state_file):
        self.mode, self.external, self.pc, self.state_file = mode, external, pc, state_file
        self.mappings = {}
        if mode == "disabled":
            self.mappings["UDP 8014"] = {"client": pc, "port": "8014", "enabled": "0",
                                         "description": "by hand"}
        self.save()

    def save(self):
        with open(self.state_file, "w") as f:
            json.dump(self.mappings, f)

    def answer(self, action, body):
        """(status, text) for one SOAP action."""
        if self.mode == "garbage":
            return 200, "<html>this is not the SOAP reply you are looking for</html>"
        if self.mode == "http500":
            return 500, "Internal Server Error"
        if self.mode == "err501":
            return 500, soap_fault(501, "Action Failed")
        field = lambda name: (re.search(f"<{name}>([^<]*)</{name}>", body) or [None, ""])[1]
        if action == "GetStatusInfo":
            return 200, soap_reply(action, {"NewConnectionStatus": "Connected",
                                            "NewLastConnectionError": "ERROR_NONE",
                                            "NewUptime": "100"})
        if action == "GetExternalIPAddress":
            external = "not-an-address" if self.mode == "notanaddress" else self.external
            return 200, soap_reply(action, {"NewExternalIPAddress": external})
        key = f"{field('NewProtocol')} {field('NewExternalPort')}"
        if action == "GetSpecificPortMappingEntry":
            mapping = self.mappings.get(key)
            if not mapping:
                return 500, soap_fault(714, "NoSuchEntryInArray")
            return 200, soap_reply(action, {
                "NewInternalPort": mapping["port"], "NewInternalClient": mapping["client"],
                "NewEnabled": mapping["enabled"], "NewPortMappingDescription":
                mapping["description"], "NewLeaseDuration": "0"})
        if action == "AddPortMapping":
            if self.mode == "slowadd":
                time.sleep(4)
            self.mappings[key] = {"client": field("NewInternalClient"),
                                  "port": field("NewInternalPort"), "enabled": "1",
                                  "description": field("NewPortMappingDescription")}
            self.save()
            if self.mode == "lateanswer":
                time.sleep(6)
            if self.mode == "silentadd":
                threading.Event().wait()  # carried out, answered never
            return 200, soap_reply(action, {})
        if action == "DeletePortMapping":
            if self.mappings.pop(key, None) is None:
                return 500, soap_fault(714, "NoSuchEntryInArray")
            self.save()
            return 200, soap_reply(action, {})
        return 500, soap_fault(401, "Invalid Action")

    def serve(self, connection):
        with connection:
            if self.mode == "stall":
                threading.Event().wait()  # accepted, read from never, answered never
            data = b""
            while b"\r\n\r\n" not in data:
                chunk = connection.recv(4096)
                if not chunk:
                    return
                data += chunk
            head, _, body = data.partition(b"\r\n\r\n")
            head = head.decode("latin-1")
            length = int((re.search(r"(?i)content-length:\s*(\d+)", head) or [0, 0])[1])
            while len(body) < length:
                chunk = connection.recv(4096)
                if not chunk:
                    break
                body += chunk
            if head.startswith("GET"):
                status, text = 200, DESCRIPTION
            else:
                action = (re.search(r'(?i)soapaction:\s*"?[^#"]*#(\w+)', head) or [None, ""])[1]
                status, text = self.answer(action, body.decode("latin-1"))
            payload = text.encode()
            reason = "OK" if status == 200 else "Internal Server Error"
            connection.sendall(f"HTTP/1.1 {status} {reason}\r\nContent-Type: text/xml\r\n"
                               f"Content-Length: {len(payload)}\r\nConnection: close\r\n\r\n"
                               .encode() + payload)


def main():
    mode, lan, external, pc, state_file = sys.argv[1:6]
    router = Router(mode, external, pc, state_file)
    http = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    http.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    http.bind((lan, HTTP_PORT))
    http.listen(16)
    ssdp = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    ssdp.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    ssdp.bind(("", SSDP_PORT))
    ssdp.setsockopt(socket.IPPROTO_IP, socket.IP_ADD_MEMBERSHIP,
                    struct.pack("4s4s", socket.inet_aton(SSDP_GROUP), socket.inet_aton(lan)))
    print("ready", flush=True)
    while True:
        readable, _, _ = select.select([http, ssdp], [], [])
        if http in readable:
            connection, _ = http.accept()
            threading.Thread(target=router.serve, args=(connection,), daemon=True).start()
        if ssdp in readable:
            request, sender = ssdp.recvfrom(2048)
            search = request.decode("latin-1")
            if not search.startswith("M-SEARCH"):
                continue
            st = next((line.split(":", 1)[1].strip() for line in search.split("\r\n")
                       if line.upper().startswith("ST:")), "upnp:rootdevice")
            reply = ("HTTP/1.1 200 OK\r\nCACHE-CONTROL: max-age=120\r\n"
                     f"ST: {st}\r\nUSN: uuid:51a7c0de-8014-4c4c-9a9a-5c819ed00000::{st}\r\n"
                     f"EXT:\r\nLOCATION: http://{lan}:{HTTP_PORT}/rootDesc.xml\r\n\r\n")
            ssdp.sendto(reply.encode(), sender)


if __name__ == "__main__":
    main()
