function NotAController()
{
}
