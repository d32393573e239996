import pytest

from servers.launching import service_missing
from servers.unoserver_server import ServerUnavailable, UnoServer


@pytest.fixture(scope="session")
def unoserver(tmp_path_factory):
    try:
        server = UnoServer(tmp_path_factory.mktemp("unoserver")).start()
    except ServerUnavailable as error:
        service_missing(str(error))
    yield server
    server.stop()


@pytest.fixture(scope="session")
def doc_fixture(unoserver, tmp_path_factory):
    folder = tmp_path_factory.mktemp("docs")
    return unoserver.make_doc("Quarterly report\nRevenue grew by 7 percent.\n", folder / "report.doc")
