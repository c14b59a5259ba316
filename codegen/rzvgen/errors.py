"""Errors of a description: each names the file, the line and the type or
module it concerns."""


class ApiError(Exception):
    def __init__(self, where, subject, message):
        Exception.__init__(self, "%s: %s: %s" % (where, subject, message))
        self.where = where
        self.subject = subject
        self.message = message


class ApiErrors(Exception):
    """Every error found, in file order."""

    def __init__(self, errors):
        Exception.__init__(self, "\n".join(str(e) for e in errors))
        self.errors = list(errors)


class Collector(object):
    def __init__(self):
        self.errors = []

    def add(self, where, subject, message):
        self.errors.append(ApiError(where, subject, message))

    def raise_if_any(self):
        if self.errors:
            raise ApiErrors(self.errors)
