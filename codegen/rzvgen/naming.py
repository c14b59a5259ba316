"""Python names from CLR names.

Words are split before each capital that follows a lower-case letter or a
digit, before the last capital of a capital run that a lower-case letter
follows ("ISOSpeed": ISO, Speed), and around each digit run.  A single letter
next to a digit run joins it ("FaxT4Options": Fax, T4, Options;
"GetEmboss3x3": Get, Emboss, 3x3).  A digit run that ends the name stays on
the word before it when it is the name's only digit run ("Color1": Color1).
The members of a type lose a leading single I before a capitalised word
("IEscape": escape); parameters and enumeration members keep it.
"""
import re

_IDENTIFIER = re.compile(r"^[A-Za-z][A-Za-z0-9]*(?:_[A-Za-z0-9]+)*$")
_WORD = re.compile(r"[A-Z]+(?![a-z])|[A-Z]?[a-z]+|[0-9]+")


def is_clr_identifier(name):
    """CLR names of the description: a letter, then letters and digits, in
    parts joined by single underscores ("create_with_double",
    "Get_BlurMotion"); an underscore only separates words."""
    return bool(_IDENTIFIER.match(name))


def split_words(name):
    """The words of a CLR name, joined as the naming rules join them."""
    if not is_clr_identifier(name):
        raise ValueError("not a CLR identifier: %r" % name)
    raw = _WORD.findall(name)
    digit_runs = [i for i, w in enumerate(raw) if w.isdigit()]

    # Groups of raw words: a one-letter word joins a neighbouring digit run.
    groups = []
    for i, word in enumerate(raw):
        previous = raw[i - 1] if i > 0 else ""
        single_letter = len(word) == 1 and word.isalpha()
        previous_single_letter = len(previous) == 1 and previous.isalpha()
        if (word.isdigit() and previous_single_letter) or (single_letter and previous.isdigit()):
            groups[-1].append(word)
        else:
            groups.append([word])

    # A trailing digit run that is the only one stays on the word before it.
    if len(digit_runs) == 1 and digit_runs[0] == len(raw) - 1 and len(groups) > 1 \
            and groups[-1] == [raw[-1]]:
        last = groups.pop()
        groups[-1].extend(last)
    return ["".join(g) for g in groups]


def snake_name(name):
    """Methods, properties, static properties and parameters."""
    return "_".join(w.lower() for w in split_words(name))


def upper_name(name):
    """Static fields, constants and enumeration members."""
    return "_".join(w.upper() for w in split_words(name))


# A first word that is the single letter I before a capitalised word
# ("IEscape", "IPixelType"); a capital run ("ISOSpeed") or another word
# ("IsEnabled") is no such word.
_LEADING_I = re.compile(r"^I(?=[A-Z][a-z])")


def type_member_name(name, upper=False):
    """A method, property, static property or static field of a type: snake
    case (upper case for a field) of its CLR name, which loses a leading
    single I before a capitalised word ("IEscape": escape)."""
    if is_clr_identifier(name) and _LEADING_I.match(name):
        name = name[1:]
    return upper_name(name) if upper else snake_name(name)


_UPPER_SNAKE = re.compile(r"^[A-Z][A-Z0-9]*(?:_[A-Z0-9]+)+$")


def is_upper_snake(name):
    """A name already written as an upper-case snake name ("AD_CLOCKWISE")."""
    return bool(_UPPER_SNAKE.match(name))


def member_name(name):
    """An enumeration member: a CLR name, or a name that already is its
    Python name (upper case, with underscores), taken as it stands."""
    return name if is_upper_snake(name) else upper_name(name)


def module_component(namespace_component):
    """One CLR namespace level as a Python module level."""
    return namespace_component.lower()
