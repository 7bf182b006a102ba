"""The outcome of a test script: each check printed as it is made ("ok   ..."
or "FAIL ...: detail"), the failures kept for the exit code."""


class Checks:
    def __init__(self, indent=""):
        self.indent = indent
        self.failures = []

    def check(self, condition, what, detail=""):
        """Records one check; returns whether it held."""
        if condition:
            print("%sok   %s" % (self.indent, what), flush=True)
        else:
            self.failures.append(what)
            print("%sFAIL %s%s" % (self.indent, what, (": " + detail) if detail else ""), flush=True)
        return bool(condition)

    def equal(self, actual, expected, what):
        return self.check(actual == expected, what, "got %r, expected %r" % (actual, expected))

    def note(self, text):
        print("%snote %s" % (self.indent, text), flush=True)

    def skip(self, text):
        print("%sSKIP %s" % (self.indent, text), flush=True)

    def exit_code(self):
        """1 when any check failed, else 0; says which, as the last line."""
        print("%d failure(s)" % len(self.failures) if self.failures else "all passed", flush=True)
        return 1 if self.failures else 0


def abbreviate(value, limit=300):
    text = repr(value)
    return text if len(text) <= limit else text[:limit] + "..."
