# Non-secret defaults of the service settings, compiled into the client.
# Every value can be overridden by the settings file (see README). Secrets (the
# obfuscation password) have no compiled default on purpose.
set(VELMORA_DEFAULT_SERVICE_HOST "velmora.example" CACHE STRING "Service host")
set(VELMORA_DEFAULT_SERVICE_WWW_HOST "www.velmora.example" CACHE STRING "Service host, www form")
set(VELMORA_DEFAULT_PINNED_NODE_ADDRESS "" CACHE STRING "The service's pinned node address")
set(VELMORA_DEFAULT_LEGACY_NODE_ADDRESS "" CACHE STRING "The second, legacy node address")
set(VELMORA_DEFAULT_DECOY_SERVER_NAME "" CACHE STRING "Decoy TLS server name for the legacy link upgrade")
set(VELMORA_DEFAULT_DNS_RESOLVER "1.1.1.1" CACHE STRING "Public DNS resolver used inside the tunnel")
set(VELMORA_DEFAULT_CORE_RELEASE_HOST "github.com" CACHE STRING "Host of the core's release downloads")
if(WIN32)
  set(_velmora_digest "352C69526B76CD199539C0E02B4042D1ACC109CDE3A0A671A40AF4E24290FAA4")
else()
  set(_velmora_digest "")
endif()
set(VELMORA_DEFAULT_CORE_ARCHIVE_SHA256 "${_velmora_digest}" CACHE STRING "SHA-256 of the core release archive")
set(VELMORA_DEFAULT_TELEGRAM_BOT_URL "" CACHE STRING "Link to the service's Telegram bot")
