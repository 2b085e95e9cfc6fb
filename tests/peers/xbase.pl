#!/usr/bin/perl
# Reads kelm's index files with Perl's XBase (Debian libdbd-xbase-perl), a
# reader written independently of kelm, so the tests can compare the two.
#
#   xbase.pl walk DATA.DBF INDEX.NDX [--julian]
#       one line per index entry in index order: KEY<TAB>RECNO
#   xbase.pl seek DATA.DBF INDEX.NDX KEY [--julian]
#       the record numbers whose key equals KEY, one a line, in index order
#
# Record numbers count from 1. Character keys are shown with trailing blanks
# trimmed, number keys in %.10g. --julian says the index holds dates as day
# numbers: keys are then shown and given as YYYYMMDD (a KEY of other than
# eight digits is taken as a day number). Exit status 0, or 1 with a reason
# on standard error when a file cannot be read.
use strict;
use warnings;
use XBase;
use XBase::Index;

my @args = grep { $_ ne '--julian' } @ARGV;
my $julian = @args != @ARGV;
my ($op, $dbf, $ndx, $key) = @args;
die "usage: xbase.pl walk DATA.DBF INDEX.NDX [--julian]\n" .
    "       xbase.pl seek DATA.DBF INDEX.NDX KEY [--julian]\n"
    unless defined $ndx && ($op eq 'walk' || ($op eq 'seek' && defined $key));

my $table = XBase->new($dbf) or die "xbase.pl: $dbf: " . XBase->errstr;
my $index = XBase::Index->new($ndx, dbf => $table) or die "xbase.pl: $ndx: " . XBase::Index->errstr;
my $numeric = $index->{key_type} ? 1 : 0;

# Days from 1970-01-01 to a civil date and back (proleptic Gregorian).
sub days_from_civil {
    use integer;
    my ($y, $m, $d) = @_;
    $y -= 1 if $m <= 2;
    my $era = ($y >= 0 ? $y : $y - 399) / 400;
    my $yoe = $y - $era * 400;
    my $doy = (153 * ($m > 2 ? $m - 3 : $m + 9) + 2) / 5 + $d - 1;
    my $doe = $yoe * 365 + $yoe / 4 - $yoe / 100 + $doy;
    return $era * 146097 + $doe - 719468;
}
sub civil_from_days {
    use integer;
    my $z = shift() + 719468;
    my $era = ($z >= 0 ? $z : $z - 146096) / 146097;
    my $doe = $z - $era * 146097;
    my $yoe = ($doe - $doe / 1460 + $doe / 36524 - $doe / 146096) / 365;
    my $doy = $doe - (365 * $yoe + $yoe / 4 - $yoe / 100);
    my $mp = (5 * $doy + 2) / 153;
    my $d = $doy - (153 * $mp + 2) / 5 + 1;
    my $m = $mp < 10 ? $mp + 3 : $mp - 9;
    return ($yoe + $era * 400 + ($m <= 2 ? 1 : 0), $m, $d);
}
use constant UNIX_EPOCH_DAY => 2440588;   # the day number of 1970-01-01

sub shown {
    my $k = shift;
    if (!$numeric) { $k =~ s/[ \0]+$//; return $k; }
    if ($julian && $k == int($k) && $k > UNIX_EPOCH_DAY - 800000 && $k < UNIX_EPOCH_DAY + 3000000) {
        return sprintf '%04d%02d%02d', civil_from_days($k - UNIX_EPOCH_DAY);
    }
    return sprintf '%.10g', $k;
}

if ($op eq 'walk') {
    $index->prepare_select or die "xbase.pl: $ndx: " . $index->errstr;
    while (my ($k, $recno) = $index->fetch) {
        print shown($k), "\t", $recno, "\n";
    }
    exit 0;
}

my $target = $key;
if ($numeric) {
    $target = ($julian && $key =~ /^(\d{4})(\d\d)(\d\d)$/)
        ? days_from_civil($1, $2, $3) + UNIX_EPOCH_DAY : $key + 0;
}
$index->prepare_select_eq($target) or die "xbase.pl: $ndx: " . $index->errstr;
while (my ($k, $recno) = $index->fetch) {
    if ($numeric) { last if $k != $target; }
    else { (my $t = $k) =~ s/[ \0]+$//; (my $want = $target) =~ s/ +$//; last if $t ne $want; }
    print "$recno\n";
}
exit 0;
