function Controller()
{
    var unfinished = (;
}
