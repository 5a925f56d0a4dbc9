#!/usr/bin/python3
"""Checks the fake TDS server with an independent client (python3-tds).

Usage: tds_check.py PORT CA_FILE USER PASSWORD DATABASE [full|login-only]

Connects to localhost:PORT with TLS checked against CA_FILE, runs the fixed
scenario below and prints one JSON object with what it read. The read-only
intent is not asked for: python3-tds sets bit 0x40 of TypeFlags for it, where
the protocol defines fReadOnlyIntent as 0x20 (the bit FreeTDS sets).
"""
import datetime
import decimal
import json
import sys

import pytds


def plain(value):
    if isinstance(value, (datetime.datetime, datetime.date)):
        return value.isoformat()
    if isinstance(value, decimal.Decimal):
        return "decimal:" + str(value)
    if isinstance(value, float):
        return "float:" + repr(value)
    if isinstance(value, bool):
        return "bool:" + str(value).lower()
    return value


def read_sets(cursor):
    sets = []
    while True:
        columns = [d[0] for d in cursor.description] if cursor.description else []
        rows = [[plain(v) for v in row] for row in cursor.fetchall()]
        sets.append({"columns": columns, "rows": rows})
        if not cursor.nextset():
            return sets


def main():
    port, ca_file, user, password, database = sys.argv[1:6]
    login_only = len(sys.argv) > 6 and sys.argv[6] == "login-only"
    out = {}
    with pytds.connect(server="localhost", port=int(port), user=user, password=password,
                       database=database, cafile=ca_file, validate_host=True,
                       appname="tds-check", autocommit=True,
                       login_timeout=10, timeout=10,
                       enc_login_only=login_only) as conn:
        with conn.cursor() as cursor:
            cursor.execute("SELECT every type WHERE Name=%s AND ID=%s", ("Привет", 42))
            out["typed"] = read_sets(cursor)
            ids = "<m>" + "".join("<i>%d</i>" % i for i in range(20000)) + "</m>"
            cursor.execute("SELECT long text=%s", (ids,))
            out["long"] = read_sets(cursor)
            try:
                cursor.execute("SELECT broken=%s", (1,))
                out["error"] = None
            except pytds.Error as error:
                out["error"] = [getattr(error, "number", None), str(error)]
            try:
                cursor.execute("SELECT cut=%s", (1,))
                out["cut"] = {"rows": len(cursor.fetchall())}
            except pytds.Error as error:
                out["cut"] = [getattr(error, "number", None), str(error)]
            cursor.execute("SELECT after error")
            out["after"] = read_sets(cursor)
    print(json.dumps(out, ensure_ascii=False))


if __name__ == "__main__":
    main()
