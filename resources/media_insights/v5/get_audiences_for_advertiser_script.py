"""Lists the advertiser's audiences: the published activated audiences file,
completed with an unpublished entry for every available retargeting or
exclusion-targeting audience that it does not activate yet.

Reads /input/compute_available_audiences/available_audiences.json and, when
the advertiser has published it and it is not empty,
/input/activated_audiences.json; writes /output/activated_audiences.json.
Runs without the worker package.
"""
import json
import os

AVAILABLE_PATH = "/input/compute_available_audiences/available_audiences.json"
PUBLISHED_PATH = "/input/activated_audiences.json"
OUTPUT_PATH = "/output/activated_audiences.json"

# The activation types whose available audiences get a default entry.
DEFAULTED_TYPES = ("retarget", "exclusion_targeting")


def read_published(path):
    """The published file, or None when it is missing or empty."""
    if not os.path.isfile(path) or os.path.getsize(path) == 0:
        return None
    with open(path, encoding="utf-8") as f:
        published = json.load(f)
    if not isinstance(published, dict) or not isinstance(published.get("activated_audiences", []), list):
        raise ValueError(f"{path} is not an activated audiences file")
    return published


def available_types(available, activation_type):
    """The audience types available for one activation type, in file order, once each."""
    listed = available.get("available_audiences", {}).get(activation_type) or []
    return list(dict.fromkeys(listed))


def main():
    with open(AVAILABLE_PATH, encoding="utf-8") as f:
        available = json.load(f)
    published = read_published(PUBLISHED_PATH)
    activated = list(published.get("activated_audiences", [])) if published else []
    result = {
        "advertiser_manifest_hash": published.get("advertiser_manifest_hash") if published else None,
        "activated_audiences": activated,
    }
    for activation_type in DEFAULTED_TYPES:
        active = {entry.get("audience_type") for entry in activated if entry.get("activation_type") == activation_type}
        for audience_type in available_types(available, activation_type):
            if audience_type not in active:
                result["activated_audiences"].append(
                    {"audience_type": audience_type, "activation_type": activation_type, "is_published": False}
                )
    os.makedirs(os.path.dirname(OUTPUT_PATH), exist_ok=True)
    with open(OUTPUT_PATH, "w", encoding="utf-8") as f:
        json.dump(result, f)


if __name__ == "__main__":
    main()
