from typing import List


def reject_protected_reference_overlap(protected_groups: List[str], reference_groups: List[str]):
    """A group named both as protected and as reference would be compared with itself
    and fill two rows of one label; refuse it before anything is computed."""
    references = set(reference_groups)
    both = [group for group in dict.fromkeys(protected_groups) if group in references]
    if both:
        raise ValueError(
            f"Groups used both as protected and as reference group: {both}. "
            "Each group must be either protected or reference."
        )
