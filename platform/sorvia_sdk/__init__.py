"""Client of the Sorvia web-search service (stand-in): fetch one web page.

``sorvia_sdk.web.client.WebSearchClient`` speaks HTTP to the service with
httpx: ``authenticate(token=...)`` exchanges the access token for a session
token (``POST {base_url}/v1/auth/token``), ``fetch_web_page(request,
timeout=...)`` asks for the page (``POST {base_url}/v1/web/page``, bearer
session token). Failures come out as httpx's own errors: an error status as
``httpx.HTTPStatusError`` (with ``response``), a time-out as
``httpx.TimeoutException``, a refused connection as ``httpx.ConnectError``.
"""
