#!/usr/bin/env python3
# SPDX-License-Identifier: Apache-2.0
"""Validates Kubernetes manifests against the API's schema as Debian ships
it: the models of python3-kubernetes, generated from the API's OpenAPI
document. Each document's apiVersion and kind must name a resource of that
API group and version; every field must be one the schema knows, with a value
of its type; required fields must be there.
Usage: validate_kubernetes_schema.py MANIFEST..."""
import datetime
import re
import sys

import kubernetes.client
import yaml

PRIMITIVES = {"str": str, "int": int, "bool": bool, "float": (int, float)}


def model_for(api_version, kind):
    """The model class of a resource, if the group and version serve that kind."""
    group, _, version = api_version.rpartition("/")
    api_name = "".join(part.capitalize() for part in (group.split(".")[0] or "core",)) + \
        version.capitalize() + "Api"
    api = getattr(kubernetes.client, api_name, None)
    snake = re.sub(r"(?<!^)(?=[A-Z])", "_", kind).lower()
    if api is None or not any(hasattr(api, f"create_{scope}{snake}")
                              for scope in ("namespaced_", "")):
        return None
    return getattr(kubernetes.client, version.capitalize() + kind, None)


def check(value, type_name, path, problems):
    if value is None:
        return
    if type_name in PRIMITIVES:
        # YAML reads true as a bool and 1 as an int: a str field wants quotes.
        wanted = PRIMITIVES[type_name]
        if not isinstance(value, wanted) or (type_name != "bool" and isinstance(value, bool)):
            problems.append(f"{path}: {value!r} is not of type {type_name}")
        return
    if type_name == "object":  # int-or-string, or free-form
        return
    if type_name in ("datetime", "date"):
        if not isinstance(value, (str, datetime.date)):
            problems.append(f"{path}: {value!r} is not a {type_name}")
        return
    if type_name.startswith("list["):
        if not isinstance(value, list):
            problems.append(f"{path}: expected a list")
            return
        for i, item in enumerate(value):
            check(item, type_name[5:-1], f"{path}[{i}]", problems)
        return
    if type_name.startswith("dict("):
        if not isinstance(value, dict):
            problems.append(f"{path}: expected a mapping")
            return
        item_type = type_name[5:-1].split(", ", 1)[1]
        for key, item in value.items():
            check(item, item_type, f"{path}.{key}", problems)
        return
    model = getattr(kubernetes.client, type_name)
    if not isinstance(value, dict):
        problems.append(f"{path}: expected a {type_name} mapping")
        return
    fields = {json: python for python, json in model.attribute_map.items()}
    for key, item in value.items():
        if key not in fields:
            problems.append(f"{path}.{key}: no such field in {type_name}")
        else:
            check(item, model.openapi_types[fields[key]], f"{path}.{key}", problems)


def validate(document):
    api_version, kind = document.get("apiVersion", ""), document.get("kind", "")
    model = model_for(api_version, kind)
    if model is None:
        return [f"{api_version} {kind}: no such resource in the API"]
    problems = []
    check(document, model.__name__, kind, problems)
    if not problems:
        # Building the models checks required fields and enumerated values.
        try:
            kubernetes.client.ApiClient()._ApiClient__deserialize(document, model.__name__)
        except (ValueError, TypeError) as e:
            problems.append(f"{kind}: {e}")
    return problems


def main(paths):
    problems = []
    for path in paths:
        for document in yaml.safe_load_all(open(path)):
            if document:
                problems += [f"{path}: {p}" for p in validate(document)]
    for problem in problems:
        print(problem)
    print(f"Kubernetes API schema {kubernetes.__version__}: "
          f"{'valid' if not problems else f'{len(problems)} problems'}")
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
