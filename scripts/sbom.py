#!/usr/bin/python3
# SPDX-License-Identifier: Apache-2.0
"""What Quorvel's programs carry of others' work, from packaging/components.json:
the notices and the Debian copyright files are made from it, and the release's
SPDX document is made from the artefacts themselves, each program searched for
the marks its components leave (so that the list and the programs cannot drift
apart), and each artefact's notices searched for every licence text it owes.

Usage: sbom.py notices-windows ROUTER_PROTOCOLS(ON|OFF)   > notices.txt
       sbom.py debian-copyright PROGRAM...                > copyright
       sbom.py spdx OUT.spdx.json VERSION ARTEFACT...
       sbom.py check ARTEFACT...                          (what spdx checks, nothing written)"""

import datetime
import hashlib
import io
import json
import os
import re
import subprocess
import sys
import tarfile
import tempfile
import textwrap
import zipfile

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
INVENTORY = os.path.join(ROOT, "packaging", "components.json")
LICENCES = os.path.join(ROOT, "packaging", "licenses")
# A string each component leaves in a program that carries it, stripped or not.
MARKS = {
    "nlohmann-json": b"json.exception",
    "boost": b"asio.misc",
    "miniupnpc": b"MiniUPnPc",
    "gcc-runtime": b"terminate called after throwing",
    "winpthreads": b"winpthreads/src",
    "mingw-w64-runtime": b"Mingw-w64 runtime failure",
}


# Terms that have no SPDX identifier, by the reference the list uses.
EXTRACTED_LICENCES = {
    "LicenseRef-public-domain": "The mingw-w64 runtime's start-up code is in the public domain.",
}


class Gap(Exception):
    pass


def components():
    with open(INVENTORY, encoding="utf-8") as f:
        listed = json.load(f)["components"]
    unmarked = {c["id"] for c in listed} ^ set(MARKS)
    if unmarked:
        raise Gap(f"components without a mark, or marks without a component: {sorted(unmarked)}")
    return listed


def licence_text(component):
    with open(os.path.join(LICENCES, component["id"] + ".txt"), encoding="utf-8") as f:
        return f.read()


def version(component):
    if "version_from" in component:
        with open(os.path.join(ROOT, component["version_from"]), encoding="utf-8") as f:
            return re.search(r"^version=(\S+)$", f.read(), re.M)[1]
    found = subprocess.run(["dpkg-query", "-W", "-f", "${Version}", component["debian_package"]],
                           capture_output=True, text=True)
    return found.stdout.strip() if found.returncode == 0 else "NOASSERTION"


def notice_and_terms(component):
    """A licence file is its copyright notice, a blank line, then its terms."""
    notice, terms = licence_text(component).split("\n\n", 1)
    return notice, terms


def holder(notice):
    return re.sub(r"^Copyright\b[\s:]*(\([cC]\)\s*)?", "", notice.split("\n", 1)[0])


def words(text):
    """Licence text as its words: line ends, indentation and the Debian
    copyright format's "." lines do not count."""
    return " ".join(w for w in text.replace("\r", "").split() if w != ".")


def windows_notices(router_protocols):
    carried = [c for c in components()
               if any(p.endswith(".exe") for p in c["programs"]) and
               (c.get("only_with") != "router-protocols" or router_protocols)]
    out = io.StringIO()
    title = "Third-party notices for the Windows programs of Quorvel"
    out.write(f"{title}\n{'=' * len(title)}\n\n")
    out.write("Quorvel.exe and quorvel-check.exe are built with the mingw-w64 GCC\n"
              "cross-compiler of Debian 12 and carry parts of others' work:\n\n")
    for number, c in enumerate(carried, 1):
        programs = " and ".join(p for p in c["programs"] if p.endswith(".exe"))
        out.write(textwrap.fill(f"{c['name']} {version(c)} ({c['license']}): {c['how']}, "
                                f"in {programs}.", 72, initial_indent=f"  {number}. ",
                                subsequent_indent="     ", break_on_hyphens=False) + "\n")
    out.write("\nTheir licence terms follow.\n")
    for number, c in enumerate(carried, 1):
        heading = f"{number}. {c['name']}"
        out.write(f"\n\n{heading}\n{'-' * len(heading)}\n\n{licence_text(c).rstrip()}\n")
    return out.getvalue()


def debian_copyright(programs):
    with open(os.path.join(ROOT, "packaging", "debian", "copyright"), encoding="utf-8") as f:
        ours = f.read().rstrip("\n")
    header, _, our_licence = ours.partition("\n\nLicense: ")
    carried = [c for c in components() if set(c["programs"]) & set(programs)]
    out = [header]
    for c in carried:
        notice, _ = notice_and_terms(c)
        out.append(f"Files: {c['files']}\nCopyright: {holder(notice)}\n"
                   f"License: {c['debian_license']}\n"
                   f"Comment: {c['name']} {version(c)} (Debian's {c['debian_package']}), "
                   f"{c['how']}, in {', '.join(p for p in c['programs'] if p in programs)}.")
    out.append("License: " + our_licence)
    for c in carried:
        body = notice_and_terms(c)[1].rstrip().split("\n")
        out.append(f"License: {c['debian_license']}\n" +
                   "\n".join(" " + line if line.strip() else " ." for line in body))
    return "\n\n".join(out) + "\n"


def programs_and_notices(artefact):
    """The programs an artefact holds (name: bytes) and the text of its notices."""
    programs, notices = {}, ""
    name = os.path.basename(artefact)
    if name.endswith(".deb"):
        package = name.split("_")[0]
        tar = subprocess.run(["dpkg-deb", "--fsys-tarfile", artefact], capture_output=True,
                             check=True).stdout
        with tarfile.open(fileobj=io.BytesIO(tar)) as files:
            for member in files.getmembers():
                path = member.name.removeprefix(".")
                if member.isfile() and re.match(r"/usr/s?bin/", path):
                    programs[os.path.basename(path)] = files.extractfile(member).read()
                elif path == f"/usr/share/doc/{package}/copyright":
                    notices = files.extractfile(member).read().decode()
    elif name.endswith(".zip"):
        with zipfile.ZipFile(artefact) as files:
            for entry in files.namelist():
                if entry.endswith(".exe"):
                    programs[os.path.basename(entry)] = files.read(entry)
                elif entry.endswith("/THIRD-PARTY-NOTICES.txt"):
                    notices = files.read(entry).decode()
    elif name.endswith(".msi"):
        with tempfile.TemporaryDirectory() as unpacked:
            subprocess.run(["msiextract", "-C", unpacked, artefact], check=True,
                           capture_output=True)
            for folder, _, files in os.walk(unpacked):
                for file in files:
                    with open(os.path.join(folder, file), "rb") as f:
                        if file.endswith(".exe"):
                            programs[file] = f.read()
                        elif file == "THIRD-PARTY-NOTICES.txt":
                            notices = f.read().decode()
    return programs, notices


def carried_by(artefact, listed):
    """The components the artefact's programs carry, checked against the
    list and against the artefact's notices; raises Gap."""
    programs, notices = programs_and_notices(artefact)
    name = os.path.basename(artefact)
    carried = []
    for c in listed:
        has = sorted(p for p, data in programs.items() if MARKS[c["id"]] in data)
        named = sorted(p for p in programs if p in c["programs"])
        if c.get("only_with") and not has:
            named = []
        if has != named:
            raise Gap(f"{name}: {c['id']} is in {has or 'no program'}, "
                      f"but packaging/components.json names {named or 'none'} of its programs")
        if not has:
            continue
        notice, terms = notice_and_terms(c)
        if words(terms) not in words(notices):
            raise Gap(f"{name}: its notices lack the licence text of {c['name']} ({c['license']})")
        if words(holder(notice)) not in words(notices):
            raise Gap(f"{name}: its notices lack the copyright notice of {c['name']}: "
                      f"{holder(notice)}")
        carried.append((c, has))
    return carried


def debian_depends(artefact):
    field = subprocess.run(["dpkg-deb", "-f", artefact, "Depends"], capture_output=True,
                           text=True, check=True).stdout
    return [d.strip() for d in field.split(",") if d.strip()]


def spdx_id(text):
    return "SPDXRef-" + re.sub(r"[^A-Za-z0-9.-]", "-", text)


def spdx(out, release, artefacts):
    listed = components()
    when = datetime.datetime.fromtimestamp(int(os.environ.get("SOURCE_DATE_EPOCH", "0")),
                                           datetime.timezone.utc)
    packages, relationships, digests = [], [], []
    for c in listed:
        packages.append({
            "SPDXID": spdx_id("component-" + c["id"]), "name": c["name"],
            "versionInfo": version(c), "supplier": "Organization: " + c["supplier"],
            "homepage": c["homepage"], "downloadLocation": "NOASSERTION",
            "licenseConcluded": c["license"], "licenseDeclared": c["license"],
            "copyrightText": notice_and_terms(c)[0], "filesAnalyzed": False,
            "comment": c["how"]})
    used = set()
    for artefact in artefacts:
        name = os.path.basename(artefact)
        with open(artefact, "rb") as f:
            digest = hashlib.sha256(f.read()).hexdigest()
        digests.append(digest)
        package = {"SPDXID": spdx_id("artefact-" + name), "name": name, "versionInfo": release,
                   "supplier": "Organization: Quorvel", "downloadLocation": "NOASSERTION",
                   "packageFileName": name, "licenseConcluded": "NOASSERTION",
                   "licenseDeclared": "Apache-2.0", "copyrightText": "2026 The Quorvel developers",
                   "filesAnalyzed": False,
                   "checksums": [{"algorithm": "SHA256", "checksumValue": digest}]}
        packages.append(package)
        relationships.append({"spdxElementId": "SPDXRef-DOCUMENT", "relationshipType": "DESCRIBES",
                              "relatedSpdxElement": package["SPDXID"]})
        for c, programs in carried_by(artefact, listed):
            used.add(c["id"])
            relationships.append({"spdxElementId": package["SPDXID"],
                                  "relationshipType": "CONTAINS",
                                  "relatedSpdxElement": spdx_id("component-" + c["id"]),
                                  "comment": "in " + ", ".join(programs)})
        if name.endswith(".deb"):
            for depends in debian_depends(artefact):
                dependency = {"SPDXID": spdx_id("debian-" + depends), "name": depends,
                              "downloadLocation": "NOASSERTION", "filesAnalyzed": False,
                              "supplier": "Organization: Debian",
                              "comment": "a Debian package the .deb depends on"}
                if dependency not in packages:
                    packages.append(dependency)
                relationships.append({"spdxElementId": package["SPDXID"],
                                      "relationshipType": "DEPENDS_ON",
                                      "relatedSpdxElement": dependency["SPDXID"]})
    if out is None:
        return
    packages = [p for p in packages if not p["SPDXID"].startswith("SPDXRef-component-") or
                p["SPDXID"] in {spdx_id("component-" + u) for u in used}]
    namespace = hashlib.sha256("".join(sorted(digests)).encode()).hexdigest()[:32]
    document = {
        "spdxVersion": "SPDX-2.3", "dataLicense": "CC0-1.0", "SPDXID": "SPDXRef-DOCUMENT",
        "name": f"Quorvel {release}",
        "documentNamespace": f"https://quorvel.example/spdx/quorvel-{release}-{namespace}",
        "creationInfo": {"created": when.strftime("%Y-%m-%dT%H:%M:%SZ"),
                         "creators": ["Tool: quorvel-sbom.py", "Organization: Quorvel"]},
        "packages": packages, "relationships": relationships}
    # A licence the SPDX list does not name is defined in the document itself.
    references = sorted({ref for p in packages
                         for ref in re.findall(r"LicenseRef-[\w.-]+", p.get("licenseConcluded", ""))})
    if references:
        document["hasExtractedLicensingInfos"] = [
            {"licenseId": ref, "name": ref.removeprefix("LicenseRef-"),
             "extractedText": EXTRACTED_LICENCES[ref]} for ref in references]
    with open(out, "w", encoding="utf-8") as f:
        json.dump(document, f, indent=1, sort_keys=True)
        f.write("\n")


def main(argv):
    try:
        if argv[:1] == ["notices-windows"] and len(argv) == 2:
            sys.stdout.write(windows_notices(argv[1] == "ON"))
        elif argv[:1] == ["debian-copyright"] and len(argv) > 1:
            sys.stdout.write(debian_copyright(argv[1:]))
        elif argv[:1] == ["spdx"] and len(argv) > 3:
            spdx(argv[1], argv[2], argv[3:])
        elif argv[:1] == ["check"] and len(argv) > 1:
            spdx(None, "", argv[1:])
            print(f"every component carried is named and has its licence text in: "
                  f"{', '.join(os.path.basename(a) for a in argv[1:])}")
        else:
            print(__doc__, file=sys.stderr)
            return 2
    except Gap as gap:
        print(f"sbom.py: {gap}", file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
