"""The match report of an estimate: sections stored by name, each a dictionary from a key
to {"Count", "Percent"}, and the console lines that show the steps and the sections when
the estimate is verbose. Sections are stored whether or not it is verbose."""
import datetime

# The count line of the surname and geography sections.
COUNT_LINE = "\t{key:>30} {Count:>11} {Percent:>7.2%}"


def now() -> str:
    """The local time as the step lines show it."""
    return datetime.datetime.now().strftime("%Y-%m-%d %H:%M:%S")


def entries(counts: dict, total: int) -> dict:
    """Report entries {"Count", "Percent"} in the order of ``counts``; with no rows at all
    the percentages are NaN."""
    return {
        key: {"Count": int(count), "Percent": count / total if total else float("nan")}
        for key, count in counts.items()
    }


class Report:
    """Collects the sections of one estimator's report (``sections``, the estimator's own
    dictionary) and prints its lines when ``verbose`` is set."""

    def __init__(self, sections: dict, verbose):
        self.sections = sections
        self.verbose = verbose

    def line(self, text: str) -> None:
        if self.verbose:
            print(text)

    def step(self, text: str) -> None:
        """A step line: the time stamp, " - " and the text."""
        if self.verbose:
            print(now() + " - " + text)

    def store(self, name: str, section: dict) -> dict:
        """Stores ``section`` under ``name``: a new name comes last, a name stored again
        keeps its place and takes the new contents."""
        self.sections[name] = section
        return section

    def show(self, section: dict, line: str = COUNT_LINE, heading=None) -> None:
        """The step line ``heading`` (when given), then one ``line`` per key, formatted
        with the key, its Count and its Percent."""
        if not self.verbose:
            return
        if heading is not None:
            self.step(heading)
        for key, entry in section.items():
            print(line.format(key=key, **entry))

    def counts(self, name: str, counts: dict, total: int) -> None:
        """The section of ``counts`` out of ``total`` rows, stored under its name and shown
        under it as heading."""
        self.show(self.store(name, entries(counts, total)), heading=name)
