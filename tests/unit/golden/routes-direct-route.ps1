$ErrorActionPreference = 'Stop'
$prefixes = @({quoted_prefixes})
$tunAlias = 'nerolan-tun'
$defaultRoute = Get-NetRoute -AddressFamily IPv4 -DestinationPrefix '0.0.0.0/0' |
  Where-Object { $_.InterfaceAlias -ne $tunAlias -and $_.InterfaceAlias -notlike '*Radmin*' -and $_.NextHop -ne '0.0.0.0' } |
  Sort-Object 'RouteMetric', 'InterfaceMetric' |
  Select-Object -First 1
if (-not $defaultRoute) { throw 'Не найден физический IPv4 default route.' }
$ifIndex = [int]$defaultRoute.InterfaceIndex
$gateway = [string]$defaultRoute.NextHop
foreach ($prefix in $prefixes) {
  $existing = Get-NetRoute -AddressFamily IPv4 -DestinationPrefix $prefix -InterfaceIndex $ifIndex -ErrorAction SilentlyContinue |
    Where-Object { $_.NextHop -eq $gateway }
  if (-not $existing) {
    New-NetRoute -AddressFamily IPv4 -DestinationPrefix $prefix -InterfaceIndex $ifIndex -NextHop $gateway -RouteMetric 1 -PolicyStore ActiveStore -ErrorAction Stop | Out-Null
  }
  Write-Output "$prefix|$ifIndex|$gateway"
}

