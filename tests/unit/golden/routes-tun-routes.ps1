$ErrorActionPreference = 'Stop'
$tunAlias = 'nerolan-tun'
$adapter = Get-NetAdapter -Name $tunAlias -ErrorAction Stop
if ($adapter.Status -ne 'Up') { throw "Интерфейс $tunAlias не поднят." }
$ifIndex = [int]$adapter.ifIndex
$ipInterface = Get-NetIPInterface -AddressFamily IPv4 -InterfaceIndex $ifIndex -ErrorAction Stop
if (-not $ipInterface) { throw "IPv4-интерфейс $tunAlias ещё не готов." }
foreach ($prefix in @('0.0.0.0/1', '128.0.0.0/1')) {
  Get-NetRoute -AddressFamily IPv4 -DestinationPrefix $prefix -InterfaceIndex $ifIndex -ErrorAction SilentlyContinue |
    Remove-NetRoute -Confirm:$false -ErrorAction SilentlyContinue
  New-NetRoute -AddressFamily IPv4 -DestinationPrefix $prefix -InterfaceIndex $ifIndex -NextHop '0.0.0.0' -RouteMetric 1 -PolicyStore ActiveStore -ErrorAction Stop | Out-Null
}
foreach ($prefix in @('0.0.0.0/1', '128.0.0.0/1')) {
  $route = Get-NetRoute -AddressFamily IPv4 -DestinationPrefix $prefix -InterfaceIndex $ifIndex -ErrorAction SilentlyContinue |
    Where-Object { $_.NextHop -eq '0.0.0.0' -and $_.RouteMetric -eq 1 } |
    Select-Object -First 1
  if (-not $route) { throw "Маршрут $prefix через $tunAlias не появился." }
}

