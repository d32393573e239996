"""One crawl in a host's CrawlerProcess (run by crawling.run_crawl in a child process).

Reads the job file named on the command line, builds the spider class with
the options and a collector callback that appends every report to the result
file at once (JSON lines), runs the crawl, then appends the finish reason,
the settings asked for and the process's peak memory. With "summary" the
reports are only counted (large crawls).
"""

from __future__ import annotations

import base64
import importlib
import json
import sys
import time


def main() -> None:
    job = json.loads(open(sys.argv[1]).read())
    out = open(job["out"], "a", buffering=1)
    pending_raise = set(job["raise_on"])
    summary = {"count": 0, "kinds": {}, "first": None, "last": None}
    times = {}

    def summarise(url, item):
        times.setdefault("first", time.perf_counter())
        times["last"] = time.perf_counter()
        summary["count"] += 1
        kind = type(item).__name__
        summary["kinds"][kind] = summary["kinds"].get(kind, 0) + 1
        summary["first"] = summary["first"] or url
        summary["last"] = url

    def collector(url, item):
        if job["summary"]:
            summarise(url, item)
            return
        if isinstance(item, bytes):
            record = {"url": url, "kind": "bytes", "value": base64.b64encode(item).decode()}
        elif isinstance(item, str):
            record = {"url": url, "kind": "str", "value": item}
        else:
            record = {"url": url, "kind": "error", "value": [type(item).__name__, str(item)]}
        out.write(json.dumps(record) + "\n")
        if url in pending_raise and not isinstance(item, BaseException):
            pending_raise.discard(url)
            raise RuntimeError(f"callback refused {url}")

    from scrapy import signals
    from scrapy.crawler import CrawlerProcess

    module, _, name = job["spider"].partition(":")
    spider_class = getattr(importlib.import_module(module), name)
    process = CrawlerProcess()
    crawler = process.create_crawler(spider_class)
    end: dict = {}

    def closed(spider, reason):
        end["finish_reason"] = reason
        end["settings"] = {key: spider.settings.get(key) for key in job["settings"]}

    crawler.signals.connect(closed, signal=signals.spider_closed)
    start = time.perf_counter()
    process.crawl(crawler, callback=collector, **job["options"])
    process.start()
    end["seconds"] = time.perf_counter() - start
    if job["summary"]:
        end["summary"] = summary
        end["report_span"] = times.get("last", 0) - times.get("first", 0)
    # This process's own high-water mark (ru_maxrss would carry the parent's size over fork and exec).
    with open("/proc/self/status") as status:
        end["peak_rss_kb"] = next(int(line.split()[1]) for line in status if line.startswith("VmHWM:"))
    out.write(json.dumps({"end": end}, default=str) + "\n")
    out.close()


if __name__ == "__main__":
    main()
