"""What the sweeps attack: every word of every door and the parameters each
word reads, found from the code's own dispatch tables and from the pages the
running server serves. Words or parameters added later are found the same way,
so the sweeps need no editing when the tables grow.

A target is one request shape: a door (path), a party (whose cookie it
carries), a method, the fixed values that choose the word (c, at, dt, ...),
and the parameters to attack.
"""
import html.parser
import json
import os
import re
import urllib.parse
import urllib.request

IDENT = re.compile(r"[A-Za-z_]\w*")
NOT_HANDLERS = {
    "Reply", "Page", "Entry", "ResponseWriter", "Request", "std", "string", "return", "w", "r", "c", "nullptr",
    "const", "auto", "WithoutWord", "WithoutUser", "ModuleWord", "UploadPage", "CatalogueViewOf", "ZD", "entry",
}
# Where a handler reads its parameters.
PARAM_READS = [
    re.compile(r'(?:FormValue|PostFormValue)\(\s*"([A-Za-z_][\w\[\]]*)"'),
    re.compile(r'\b(?:Text|Number|Id)\(\s*r\s*,\s*"([A-Za-z_]\w*)"'),
    re.compile(r'\bValue\(\s*m(?:ap)?\s*,\s*"([A-Za-z_]\w*)"'),
    re.compile(r'\bmap\["([A-Za-z_]\w*)"\]'),
]
# Values that choose the word rather than feed it.
CHOOSERS = {"c", "at", "dt", "a", "show", "forend"}


def read(source, rel):
    with open(os.path.join(source, rel), encoding="utf-8") as f:
        return f.read()


def code_files(source):
    for top in ("web", "zdbilling"):
        for root, _dirs, files in os.walk(os.path.join(source, top)):
            for name in files:
                if name.endswith(".cpp"):
                    yield os.path.join(root, name)


_definitions = {}


def handler_files(source, names):
    """The files that define any of the named functions."""
    if not _definitions:
        for path in code_files(source):
            with open(path, encoding="utf-8") as f:
                for line in f:
                    # A definition starts at the line's start and is not a declaration.
                    if line[:1].isspace() or line.rstrip().endswith(";"):
                        continue
                    m = re.search(r"([A-Za-z_]\w*)\s*\(", line)
                    if m:
                        _definitions.setdefault(m.group(1), set()).add(path)
    found = set()
    for n in names:
        found |= _definitions.get(n, set())
    # A form's helpers live beside it under the same first name
    # (service_form.cpp, service_operations.cpp, ...).
    for path in list(found):
        folder, base = os.path.split(path)
        stem = base.split("_")[0].split(".")[0]
        found |= {os.path.join(folder, n) for n in os.listdir(folder)
                  if n.endswith(".cpp") and n.split("_")[0].split(".")[0] == stem}
    return found


def params_in(paths):
    names = set()
    for p in paths:
        with open(p, encoding="utf-8") as f:
            text = f.read()
        for rx in PARAM_READS:
            names.update(rx.findall(text))
        # A list's pager reads `page` for it.
        if "PageOf(r" in text or "ListPage(" in text:
            names.add("page")
    return names


AT_COMPARED = re.compile(r'\bat\s*==\s*"(\w+)"')


def actions_in(paths):
    """The `at` values a handler compares: each is an action of its word."""
    names = set()
    for p in paths:
        with open(p, encoding="utf-8") as f:
            names.update(AT_COMPARED.findall(f.read()))
    return names


def handlers_of(expr):
    return [n for n in IDENT.findall(expr) if n not in NOT_HANDLERS and len(n) > 2]


def table_words(source):
    """door -> {word: set of handler names} from the dispatch tables."""
    words = {}
    # The console: kWords rows {"word", form, "right"}.
    console = {}
    for word, form in re.findall(r'\{"(\w+)",\s*([^,]+?),\s*"\w+"\}', read(source, "web/rAdmin/action.cpp")):
        console[word] = set(handlers_of(form))
    words["console"] = console
    # The client area's words (answered under the console path for a customer).
    area = {}
    text = read(source, "web/rUser/action.cpp")
    body = text[text.find("table{"):text.find("return table;")]
    # A row may wrap over lines: it runs to the next row's start.
    rows = list(re.finditer(r'^\s*\{"(\w+)",', body, re.M))
    for i, m in enumerate(rows):
        end = rows[i + 1].start() if i + 1 < len(rows) else len(body)
        area[m.group(1)] = set(handlers_of(body[m.end():end]))
    words["area"] = area
    # The AJAX actions: {"action", Entry(Handler, "right")}.
    ajax = {}
    for word, fn in re.findall(r'\{"(\w+)",\s*Entry\((\w+),', read(source, "web/Ajax/ajax_action.cpp")):
        ajax[word] = {fn}
    words["ajax"] = ajax
    # /process: its dispatch table.
    text = read(source, "zdbilling/process.cpp")
    table = text[text.find("DispatchTable()"):]
    process = {}
    for group in re.findall(r"for \(const char\* word : \{([^}]*)\}\)", table):
        for word in re.findall(r'"([\w-]+)"', group):
            process[word] = set()
    for word, rest in re.findall(r't\["([\w-]+)"\]\s*=\s*([^;]*);', table):
        process[word] = set(handlers_of(rest))
    for word in process:
        # The client area answers these words for /process too.
        if not process[word] and word in area:
            process[word] = set(area[word])
    callback = re.search(r'kCallbackWord\s*=\s*"(\w+)"', read(source, "zdbilling/process.h"))
    if callback:
        process[callback.group(1)] = set()
    words["process"] = process
    # /client: the words its page compares.
    words["client"] = {w: set() for w in re.findall(r'c == "(\w+)"', read(source, "zdbilling/client.cpp"))}
    words["client"][""] = set()
    # The reseller API: the actions it compares.
    words["api"] = {w: set() for w in re.findall(r'action == "(\w+)"', read(source, "web/rAgent/api_action.cpp"))}
    return words


class _PageLinks(html.parser.HTMLParser):
    """Field names of forms and the query strings of every address a page names."""

    def __init__(self):
        super().__init__(convert_charrefs=True)
        self.fields = set()
        self.addresses = []

    def handle_starttag(self, tag, attrs):
        a = dict(attrs)
        if tag in ("input", "select", "textarea") and a.get("name"):
            if a.get("type") not in ("submit", "button", "image", "file"):
                self.fields.add(a["name"])
        for key in ("href", "action", "src", "onclick", "data-url"):
            if a.get(key) and "?" in a[key]:
                self.addresses.append(a[key])


ADDRESS_IN_SCRIPT = re.compile(r"""['"]([^'"\s]*\?[^'"\s]*c=[^'"\s]+)['"]""")


def page_shape(text):
    """(form field names, [query dicts of addresses on the page])."""
    parser = _PageLinks()
    try:
        parser.feed(text)
    except Exception:  # a broken page still gives what was read before the fault
        pass
    queries = []
    for addr in parser.addresses + ADDRESS_IN_SCRIPT.findall(text):
        q = urllib.parse.urlsplit(addr.replace("&amp;", "&")).query
        pairs = urllib.parse.parse_qsl(q, keep_blank_values=True)
        if pairs:
            queries.append(dict(pairs))
    return parser.fields, queries


def fetch(cfg, path, cookie=None, data=None):
    req = urllib.request.Request(cfg["base"] + path, data=data)
    req.add_header("Host", cfg["host"])
    if cookie:
        req.add_header("Cookie", cookie)
    try:
        with urllib.request.urlopen(req, timeout=20) as r:
            return r.read().decode("utf-8", "replace")
    except Exception as e:  # an error page is still a page
        body = getattr(e, "read", None)
        return body().decode("utf-8", "replace") if body else ""


def _target(door, party, method, path, fixed, params):
    return {"door": door, "party": party, "method": method, "path": path, "fixed": fixed,
            "params": sorted(p for p in params if p not in fixed and p not in CHOOSERS and p)}


def targets(cfg, crawl=True):
    """Every request shape to attack, parameters included."""
    source = cfg["source"]
    words = table_words(source)
    out = []
    roles = {
        "console": ["admin"],
        "area": ["customer", "admin"],
        "ajax": ["customer", "admin"],
        "process": ["visitor", "customer"],
        "client": ["visitor"],
    }
    paths = {"console": "/rConsole", "area": "/rConsole", "ajax": "/rConsole", "process": "/process",
             "client": "/client"}
    for door, table in words.items():
        if door == "api":
            continue
        for word, handlers in sorted(table.items()):
            files = handler_files(source, handlers) if handlers else set()
            code_params = params_in(files)
            code_actions = actions_in(files)
            if door == "ajax":
                code_params |= {"id", "p1", "p2", "rt"}
            for party in roles[door]:
                fixed = {"c": word} if door != "ajax" else {"c": "ajax", "dt": word}
                if door == "ajax" and party == "admin":
                    fixed["a"] = "true"
                if door == "client" and not word:
                    fixed = {}
                cookie = cfg["parties"].get(party, {}).get("cookie")
                page_params, actions = set(), {at: set() for at in code_actions}
                if crawl:
                    text = fetch(cfg, paths[door] + "?" + urllib.parse.urlencode(fixed), cookie)
                    fields, queries = page_shape(text)
                    page_params |= fields
                    for q in queries:
                        if q.get("c") == word and q.get("at"):
                            actions.setdefault(q["at"], set()).update(q.keys())
                        elif q.get("c") == word:
                            page_params |= set(q.keys())
                params = code_params | page_params
                out.append(_target(door, party, "GET", paths[door], fixed, params))
                for at, names in sorted(actions.items()):
                    out.append(_target(door, party, "POST", paths[door], dict(fixed, at=at), params | names))
                if door in ("console", "area") or (door == "process" and word in ("renew", "payment", "withdraw")):
                    out.append(_target(door, party, "POST", paths[door], fixed, params))
    # The reseller API: its credentials and every parameter the service calls read.
    api_files = handler_files(source, ["ModuleForm"])
    for folder in ("web/rAgent", "web/rService"):
        api_files |= {os.path.join(source, folder, n) for n in os.listdir(os.path.join(source, folder))
                      if n.endswith(".cpp")}
    api_params = params_in(api_files)
    for action in sorted(words["api"]):
        out.append(_target("api", "reseller", "POST", "/apis/" + action, {},
                           api_params | {"agent_domain", "agent_userid", "agent_apikey"}))
    return out


def count_params(ts):
    return sum(len(t["params"]) for t in ts)


if __name__ == "__main__":
    import sys
    with open(sys.argv[1], encoding="utf-8") as f:
        cfg = json.load(f)
    ts = targets(cfg, crawl=len(sys.argv) < 3)
    json.dump(ts, sys.stdout, indent=1, ensure_ascii=False)
    print("\n%d targets, %d parameters" % (len(ts), count_params(ts)), file=sys.stderr)
