"""Timing of creation and compile of media insights rooms of compute version 5.

Creates and compiles a room with every feature and one without any, and
times, in the same run, the protobuf runtime's encoder alone writing the same
data room (decoded once from the compile output). Compile throughput is the
output bytes per second of compile_media_insights_vud_serialized; the target
is at least half the encoder's, so that compile adds little on top of
writing its output.

Compile builds and encodes the whole room on every call; nothing is kept
from one call to the next. The "new body" column times compiles of rooms
that differ in their driver enclave id, taken in turn, which must cost what
compiles of one room do.

Run with the package installed, for example
    python3 bench/python/bench_media_insights.py
"""
import argparse
import json
import sys

from velmora_vud_compiler import _kvl_py as kvl

from encoder_peer import best, best_over, data_room_class, unframe

ATTESTATION = ("ZhJkCiA00s5XndNTTO4/TrOseE2cR3HRA3E3wxwFCfIQVVO8xxJADqDXK9JCbSM7/o0ABwrjlvcQF1OJm5bnJy60fYmVGImbbwci"
               "EeMTpRP15TtGh1JqZgBcj/Nik81sY+5nPm+gqQ==")
# More rooms than compile keeps encoded bodies of.
NEW_BODIES = 64
SWITCHES = ["enableDebugMode", "enableInsights", "enableLookalike", "enableRetargeting", "enableDataPartner",
            "hideAbsoluteValuesFromInsights", "enableExclusionTargeting"]


def payload(everything, driver_id="driver"):
    record = {
        "id": "bench-room", "name": "Benchmark room", "mainPublisherEmail": "pub0@x.io",
        "mainAdvertiserEmail": "adv0@x.io",
        "publisherEmails": [f"pub{i}@x.io" for i in range(5)], "advertiserEmails": [f"adv{i}@x.io" for i in range(5)],
        "observerEmails": [f"obs{i}@x.io" for i in range(3)], "agencyEmails": [f"agy{i}@x.io" for i in range(3)],
        "dataPartnerEmails": [f"dp{i}@x.io" for i in range(2)],
        "modelEvaluation": {"preScopeMerge": ["ROC_CURVE"], "postScopeMerge": ["JACCARD"]} if everything else None,
        "enableRateLimitingOnPublishDataset": everything, "enableAdvertiserAudienceDownload": everything,
        "authenticationRootCertificatePem": "-----BEGIN CERTIFICATE-----\n" + "A" * 1200 + "\n-----END CERTIFICATE-----\n",
        "driverEnclaveSpecification": {"id": driver_id, "attestationProtoBase64": ATTESTATION, "workerProtocol": 1},
        "pythonEnclaveSpecification": {"id": "python", "attestationProtoBase64": ATTESTATION, "workerProtocol": 2},
        "matchingIdFormat": "EMAIL", "hashMatchingIdWith": "SHA256_HEX",
    }
    record.update({switch: everything for switch in SWITCHES})
    return json.dumps({"v5": record})


def main(argv):
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--rounds", type=int, default=200)
    parser.add_argument("--repeat", type=int, default=7)
    args = parser.parse_args(argv)
    DataRoom = data_room_class()
    print(f"{'room':<14}{'elements':>9}{'bytes':>9}{'create us':>15}{'compile us':>15}{'encode us':>15}"
          f"{'compile MB/s':>14}{'encode MB/s':>13}{'ratio':>13}{'new body us':>15}")
    print(f"{'':<14}{'':>9}{'':>9}{'min / median':>15}{'min / median':>15}{'min / median':>15}"
          f"{'(min)':>14}{'(min)':>13}{'min / med':>13}{'min / median':>15}")
    ok = True
    for label, everything in (("all features", True), ("no features", False)):
        creation = payload(everything)
        stored = kvl.create_media_insights_vud_serialized(creation)
        output = kvl.compile_media_insights_vud_serialized(stored)
        message = DataRoom.FromString(unframe(output))
        assert message.SerializeToString() == unframe(output)
        create = best(lambda: kvl.create_media_insights_vud_serialized(creation), args.rounds, args.repeat)
        compile_ = best(lambda: kvl.compile_media_insights_vud_serialized(stored), args.rounds, args.repeat)
        encode = best(message.SerializeToString, args.rounds, args.repeat)
        others = [kvl.create_media_insights_vud_serialized(payload(everything, f"driver-{i}")) for i in range(NEW_BODIES)]
        new_body = best_over(kvl.compile_media_insights_vud_serialized, others, args.rounds, args.repeat)
        size = len(output)
        compile_rate, encode_rate = size / compile_[0] / 1e6, size / encode[0] / 1e6
        ratio = compile_rate / encode_rate
        median_ratio = encode[1] / compile_[1]
        ok &= ratio >= 0.5
        pair = lambda t: f"{t[0] * 1e6:.1f} / {t[1] * 1e6:.1f}"
        print(f"{label:<14}{len(message.initial_configuration.elements):>9}{size:>9}{pair(create):>15}"
              f"{pair(compile_):>15}{pair(encode):>15}{compile_rate:>14.0f}{encode_rate:>13.0f}"
              f"{f'{ratio:.2f} / {median_ratio:.2f}':>13}{pair(new_body):>15}")
    print("target (compile at least half the encoder's throughput):", "met" if ok else "NOT met")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
